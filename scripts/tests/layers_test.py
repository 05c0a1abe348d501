#!/usr/bin/env python3
"""Holds the include arrows of cmake/layers.txt over libs/, apps/, fuzz/ and bench/.

Every `#include "a/b.h"` of a .h or .cpp (and `#include <a/b.h>` of a
project path) must stay inside the arrows the declaration gives: a
component includes itself and what it links, the engine's framework
includes no command group, a command group includes only its own files,
the framework and the listed public headers of other groups, and no
command groups include each other around a cycle; inside a component
whose layers are declared (libs/xlsx, and the engine's framework outside
cmd/), a layer includes only its own files and the layers below it that
its line names (a "part" line puts a folder, or the files at the top, in a
layer of another name). A framework file opens no
`cmd` namespace but the command table API (`command.h` and the registry),
so a qualified name tells the layer. fuzz/ is held as a test
of what it links, bench/NAME_*.cpp as a test of component NAME.
Includes that break them today are listed, one per line, in
cmake/layers_exceptions.txt; a listed include that no longer occurs fails
too, so the list only shrinks. The declared links must equal the quarn_*
DEPS of each CMakeLists.txt, and the top-level component list must be in
their order. Two more rules ride along because they are read off the same
tree: no source outside libs/xml (tests aside) searches text for an XML
attribute as written (`find("id=\"")`: the tokenizer reads attributes),
and every path CONTRIBUTING.md names in backticks exists.

Usage: layers_test.py [ROOT]   (the checkout; default: this script's own)
       layers_test.py --self-test   (checks the checker on a stand-in tree)
"""

import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
SOURCE_SUFFIXES = ('.h', '.cpp')
COMMAND_NAMESPACE = re.compile(r'^\s*namespace\s+(quarn_engine::)?cmd(::\w+)*\s*\{')


class Declaration:
    def __init__(self):
        self.deps = {}        # component -> declared links, in file order
        self.order = []
        self.groups = {}      # engine command group -> public headers
        self.registry = None  # the framework file that lists every group
        self.trees = {}       # folder beside libs/ (fuzz) -> the components it links
        self.layers = {}      # component -> {layer: layers it includes}, lowest first
        self.parts = {}       # component -> {folder, or TOP for its files at the top: layer}


def read_declaration(path, problems):
    decl = Declaration()
    with open(path, encoding='utf-8') as text:
        for number, line in enumerate(text, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            where = f'{path}:{number}'
            word, _, rest = line.partition(' ')
            if word in ('component', 'group', 'tree'):
                name, colon, listed = rest.partition(':')
                name = name.strip()
                if not colon or not name:
                    problems.append(f'{where}: expected "{word} NAME: ..."')
                    continue
                items = listed.split()
                if word == 'component':
                    for dep in items:
                        if dep not in decl.deps:
                            problems.append(f'{where}: {name} links {dep}, which is not declared above it '
                                            '(components are declared in dependency order)')
                    decl.deps[name] = items
                    decl.order.append(name)
                elif word == 'tree':
                    for dep in items:
                        if dep not in decl.deps:
                            problems.append(f'{where}: {name} links {dep}, which is not a component declared above it')
                    decl.trees[name] = items
                else:
                    decl.groups[name] = set(items)
            elif word == 'layer':
                component, _, rest = rest.strip().partition(' ')
                name, colon, listed = rest.partition(':')
                name = name.strip()
                if not colon or not name or component not in decl.deps:
                    problems.append(f'{where}: expected "layer COMPONENT NAME: LAYERS BELOW", '
                                    'of a component declared above')
                    continue
                layers = decl.layers.setdefault(component, {})
                for below in listed.split():
                    if below not in layers:
                        problems.append(f'{where}: layer {name} of {component} includes {below}, which is not '
                                        'a layer declared above it (layers are declared lowest first)')
                layers[name] = listed.split()
            elif word == 'part':
                component, _, rest = rest.strip().partition(' ')
                place, colon, layer = rest.partition(':')
                place, layer = place.strip(), layer.strip()
                if not colon or not place or layer not in decl.layers.get(component, {}):
                    problems.append(f'{where}: expected "part COMPONENT FOLDER: LAYER", of a layer declared above')
                    continue
                decl.parts.setdefault(component, {})[place] = layer
            elif word == 'registry':
                decl.registry = rest.strip()
            else:
                problems.append(f'{where}: unknown line "{line}"')
    return decl


def closure(decl, component):
    seen, todo = set(), [component]
    while todo:
        for dep in decl.deps.get(todo.pop(), []):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def component_folder(root, name):
    for top in ('libs', 'apps'):
        if os.path.isdir(os.path.join(root, top, name)):
            return f'{top}/{name}'
    return None


def target_name(component):
    """The CMake library of a component: quarn_core for core, quarn_cli for quarn-cli."""
    return 'quarn_' + component.removeprefix('quarn-').replace('-', '_')


def cmake_links(root, folder, name, decl):
    """The quarn_* components a component's CMakeLists.txt links, or None."""
    path = os.path.join(root, folder, 'CMakeLists.txt')
    if not os.path.exists(path):
        return None
    with open(path, encoding='utf-8') as text:
        body = '\n'.join(line.split('#', 1)[0] for line in text)
    target = target_name(name)
    call = (re.search(r'quarn_component\(\s*NAME\s+' + re.escape(name) + r'\b([^)]*)\)', body)
            or re.search(r'target_link_libraries\(\s*' + re.escape(target) + r'\s([^)]*)\)', body))
    if not call:
        return None
    by_target = {target_name(c): c for c in decl.deps}
    words = call.group(1).split()
    if 'DEPS' in words:
        words = words[words.index('DEPS') + 1:]
    return {by_target[w] for w in words if w in by_target and by_target[w] != name}


def check_build(root, decl, problems):
    for name in decl.order:
        folder = component_folder(root, name)
        if folder is None:
            problems.append(f'cmake/layers.txt: component {name} has no folder libs/{name} or apps/{name}')
            continue
        links = cmake_links(root, folder, name, decl)
        if links is None:
            problems.append(f'{folder}/CMakeLists.txt: no quarn_component or target_link_libraries call for {name}')
        elif links != set(decl.deps[name]):
            problems.append(f'cmake/layers.txt: {name} is declared to link {" ".join(sorted(decl.deps[name])) or "nothing"}'
                            f' but {folder}/CMakeLists.txt links {" ".join(sorted(links)) or "nothing"}:'
                            ' make the declaration match the build')
    for top in ('libs', 'apps'):
        for name in sorted(os.listdir(os.path.join(root, top))):
            if os.path.isdir(os.path.join(root, top, name)) and name not in decl.deps:
                problems.append(f'{top}/{name}: a component cmake/layers.txt does not declare')
    for name, deps in decl.trees.items():
        path = os.path.join(root, name, 'CMakeLists.txt')
        body = open(path, encoding='utf-8').read() if os.path.exists(path) else ''
        listed = re.search(r'set\(\s*' + re.escape(name) + r'_libs\s([^)]*)\)', body)
        by_target = {target_name(c): c for c in decl.deps}
        links = {by_target[w] for w in listed.group(1).split() if w in by_target} if listed else None
        if links is None:
            problems.append(f'{name}/CMakeLists.txt: no set({name}_libs ...) naming what {name} links')
        elif links != set(deps):
            problems.append(f'cmake/layers.txt: {name} is declared to link {" ".join(sorted(deps)) or "nothing"}'
                            f' but {name}/CMakeLists.txt links {" ".join(sorted(links)) or "nothing"}:'
                            ' make the declaration match the build')
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as text:
        listed = re.search(r'foreach\(component ([^)]*)\)', text.read())
    if listed:
        position = {c: i for i, c in enumerate(listed.group(1).split())}
        for name, deps in decl.deps.items():
            for dep in deps:
                if name in position and dep in position and position[dep] > position[name]:
                    problems.append(f'CMakeLists.txt: the component list names {name} before {dep}, which it links')


def engine_layer(path):
    """The layer of a path inside libs/engine: 'framework' or the group's name."""
    parts = path.split('/')
    if parts[0] != 'cmd':
        return 'framework'
    if len(parts) == 2:
        return parts[1].rsplit('.', 1)[0]
    return parts[1]


# The place of a "part" line that stands for the files at the top of a component.
TOP = 'top'


def component_layer(path, parts=None):
    """The layer of a path inside a layered component: its first folder, or
    the name of a file at the top without its suffix (report.h, report.cpp:
    report), unless a "part" line (`parts`) puts the folder, or every file
    at the top, in a layer of another name."""
    parts = parts or {}
    if '/' not in path:
        return parts.get(TOP, path.rsplit('.', 1)[0])
    first = path.split('/', 1)[0]
    return parts.get(first, first)


def unlayered(component, name):
    """Whether a folder at the top of a layered component stands outside its
    layers: its tests, and the engine's command groups (held by their own
    rules, over every layer)."""
    return name == 'tests' or (component == 'engine' and name == 'cmd')


def layer_rule(component, file_path, header, decl):
    """The broken rule for a source of a layered component including one of
    its own headers, or None."""
    layers, parts = decl.layers[component], decl.parts.get(component)
    source, target = component_layer(file_path, parts), component_layer(header, parts)
    for name in (source, target):
        if name not in layers:
            return f'{component}/{name} is not a layer of {component} that cmake/layers.txt declares'
    if source == target:
        return None
    seen, todo = set(), [source]
    while todo:
        for below in layers[todo.pop()]:
            if below not in seen:
                seen.add(below)
                todo.append(below)
    if target in seen:
        return None
    return (f'layer {source} of {component} may include only {", ".join(sorted(seen)) or "its own files"}'
            ' (cmake/layers.txt)')


def table_header(group):
    return {f'cmd/{group}.h', f'cmd/{group}/{group}.h'}


def engine_rule(file_path, header, decl):
    """The broken rule for an engine source including engine/HEADER, or None."""
    source, target = engine_layer(file_path), engine_layer(header)
    if target == 'framework' or target == source:
        return None
    if target not in decl.groups:
        return f'cmd/{target} is not a command group cmake/layers.txt declares'
    if source == 'framework':
        if file_path == decl.registry and header in table_header(target):
            return None
        return 'the engine framework includes no command group (move the shared service down to the framework)'
    if header.split('/', 2)[-1] in decl.groups[target] and header.count('/') == 2:
        return None
    public = ', '.join(sorted(decl.groups[target])) or 'none'
    return f'group {source} may include of group {target} only its public headers ({public})'


def source_files(root, decl):
    """(path, component, is_test) for every source the arrows hold: those of
    libs/ and apps/ (a component's tests/ and bench/ as its tests), fuzz/
    as tests of what it links, and bench/NAME_*.cpp as tests of component
    NAME."""
    for top in ('libs', 'apps', 'fuzz', 'bench'):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/')
                parts = rel.split('/')
                if top in ('libs', 'apps'):
                    if parts[1] not in decl.deps:
                        continue  # reported by check_build
                    yield rel, parts[1], '/'.join(parts[2:]).startswith(('tests/', 'bench/'))
                elif top in decl.trees:
                    yield rel, top, True
                elif top == 'bench':
                    by_target = {target_name(c).removeprefix('quarn_'): c for c in decl.deps}
                    stem = name.split('_', 1)[0]
                    if stem in by_target:
                        yield rel, by_target[stem], True


def scan(root, decl):
    """Every include outside the arrows, {(file, header): (line, rule, the
    include as written)}, and
    the includes between command groups, {(group, group): [(file, line,
    header)]}."""
    found, between = {}, {}
    for rel, component, is_test in source_files(root, decl):
        parts = rel.split('/')
        inner = '/'.join(parts[2:])
        links = decl.trees.get(component)
        allowed = (closure(decl, component) | {component}) if links is None else \
            set(links).union(*(closure(decl, c) for c in links))
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, header = match.group(1) == '"', match.group(2)
                if '/' not in header:
                    continue  # beside the including file, or a standard header
                if header.startswith(('./', '../')) or (quoted and {'.', '..'} & set(header.split('/'))):
                    # Held as the rooted path it names. A quoted one is found
                    # beside the including file, where no include root
                    # stands between it and another component.
                    target = os.path.normpath(os.path.join(os.path.dirname(rel), header)).split(os.sep)
                    own = parts[:2] if parts[0] in ('libs', 'apps') else parts[:1]
                    if quoted and target[:len(own)] != own:
                        rule = (f'a quoted relative include stays inside its own component ({"/".join(own)}): '
                                'name another component\'s header from the include root')
                        found.setdefault((rel, header), (number, rule, f'"{header}"'))
                        continue
                    if len(target) < 3 or target[0] not in ('libs', 'apps'):
                        rule = 'a relative include stays inside libs/ or apps/'
                        found.setdefault((rel, header), (number, rule, f'"{header}"'))
                        continue
                    header = '/'.join(target[1:])
                home, _, rest = header.partition('/')
                if not quoted and home not in decl.deps:
                    continue  # a header from outside the project (<fmt/format.h>)
                rule = None
                if home not in decl.deps:
                    rule = 'includes are rooted at libs/ or apps/ and name a declared component'
                elif home not in allowed:
                    rule = (f'{component} may include only {", ".join(sorted(allowed))}'
                            f' (cmake/layers.txt, from its {"links" if links is not None else "CMakeLists.txt links"})')
                elif not is_test and rest.startswith('tests/'):
                    rule = 'only tests include a tests/ header'
                elif component in decl.layers and component != 'engine' and home == component and not is_test:
                    rule = layer_rule(component, inner, rest, decl)
                elif component == 'engine' and home == 'engine' and not is_test:
                    rule = engine_rule(inner, rest, decl)
                    source, target = engine_layer(inner), engine_layer(rest)
                    if not rule and 'engine' in decl.layers and source == target == 'framework':
                        rule = layer_rule(component, inner, rest, decl)
                    if source != target and source in decl.groups and target in decl.groups:
                        between.setdefault((source, target), []).append((rel, number, header))
                if rule and (rel, header) not in found:
                    found[(rel, header)] = (number, rule, f'"{header}"' if quoted else f'<{header}>')
    return found, between


def framework_namespaces(root, decl):
    """'file:line' of every framework source of libs/engine (its tests aside)
    that opens a command namespace, other than the command table API."""
    base = os.path.join(root, 'libs', 'engine')
    api = {'command.h', decl.registry}
    found = []
    for folder, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(files):
            rel = os.path.relpath(os.path.join(folder, name), base).replace(os.sep, '/')
            if not name.endswith(SOURCE_SUFFIXES) or rel.startswith(('cmd/', 'tests/', 'bench/')) or rel in api:
                continue
            with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as text:
                found += [f'libs/engine/{rel}:{n}' for n, line in enumerate(text, 1) if COMMAND_NAMESPACE.match(line)]
    return found


def group_cycles(between):
    """The sets of command groups that include each other around a cycle
    (strongly connected, more than one group), each sorted, in name order."""
    edges = {}
    for a, b in between:
        edges.setdefault(a, set()).add(b)
        edges.setdefault(b, set())
    index, low, stack, on_stack, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                out.append(sorted(part))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return sorted(out)


# A string literal, plain or raw, in C++ source.
LITERAL = r'(?:R"\((?:[^)]|\)(?!"))*\)"|"(?:[^"\\]|\\.)*")'
# A call that searches a text for a literal or a named constant.
SEARCH_CALL = re.compile(r'\b(?:find|rfind|contains|starts_with|ends_with|search|strstr)\s*\(\s*(' + LITERAL + r'|\w+)')
NAMED_LITERAL = re.compile(r'\b(\w+)\s*=\s*(' + LITERAL + r')')
# An attribute as written: a name, "=" and an opening quote mark.
WRITTEN_ATTRIBUTE = re.compile(r'[A-Za-z_][\w:.-]*\s*=\s*(?:\\"|\'|")')


def literal_body(literal):
    return literal[3:-2] if literal.startswith('R"(') else literal[1:-1]


def attribute_searches(root):
    """'file:line' of every search of a text for an attribute as written
    (`name="` in the literal searched for, or in the constant it names),
    in the sources of libs/ and apps/ outside libs/xml and tests."""
    found = []
    for top in ('libs', 'apps'):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ('tests', 'bench'))
            rel_folder = os.path.relpath(folder, root).replace(os.sep, '/')
            if rel_folder == 'libs/xml' or rel_folder.startswith('libs/xml/'):
                continue
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as text:
                    lines = text.read().split('\n')
                named = {m.group(1) for line in lines for m in NAMED_LITERAL.finditer(line)
                         if WRITTEN_ATTRIBUTE.search(literal_body(m.group(2)))}
                for number, line in enumerate(lines, 1):
                    for match in SEARCH_CALL.finditer(line):
                        arg = match.group(1)
                        is_literal = arg.startswith(('"', 'R"('))
                        if (is_literal and WRITTEN_ATTRIBUTE.search(literal_body(arg))) or \
                                (not is_literal and arg in named):
                            found.append(f'{rel_folder}/{name}:{number}')
                            break
    return found


def missing_contributing_paths(root):
    """The paths CONTRIBUTING.md names in backticks that exist nowhere: a
    path counts as found beside the checkout's root, libs/, apps/, any
    component's folder or libs/engine/cmd/, with or without a source
    suffix. Build outputs, placeholders (cmd/GROUP.h) and qualified names
    are no paths."""
    path = os.path.join(root, 'CONTRIBUTING.md')
    if not os.path.exists(path):
        return []
    bases = ['', 'libs/', 'apps/', 'libs/engine/cmd/']
    for top in ('libs', 'apps'):
        if os.path.isdir(os.path.join(root, top)):
            bases += [f'{top}/{d}/' for d in sorted(os.listdir(os.path.join(root, top)))]
    missing = []
    with open(path, encoding='utf-8') as text:
        for number, line in enumerate(text, 1):
            for token in re.findall(r'`([^`\s]+)`', line):
                if '/' not in token or '://' in token or '::' in token or token.startswith('build/') or \
                        re.search(r'[<>{}*=(),;"\'$]', token) or re.search(r'(^|/)[A-Z][A-Z_]+(/|\.|$)', token):
                    continue
                name = token.rstrip('/')
                if not any(os.path.exists(os.path.join(root, base + name + suffix))
                           for base in bases for suffix in ('', '.h', '.cpp', '.py', '.txt', '.sh')):
                    missing.append(f'CONTRIBUTING.md:{number}: `{token}`')
    return missing


def read_exceptions(path, problems):
    listed = {}
    if not os.path.exists(path):
        return listed
    with open(path, encoding='utf-8') as text:
        for number, line in enumerate(text, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            file_path, colon, header = line.partition(':')
            if not colon or not header.strip():
                problems.append(f'{path}:{number}: expected "FILE: HEADER"')
                continue
            listed[(file_path.strip(), header.strip())] = number
    return listed


def check(root):
    """The failure messages for the checkout at ROOT (none when it holds)."""
    problems = []
    decl = read_declaration(os.path.join(root, 'cmake', 'layers.txt'), problems)
    check_build(root, decl, problems)
    if decl.registry and not os.path.exists(os.path.join(root, 'libs', 'engine', decl.registry)):
        problems.append(f'cmake/layers.txt: the registry libs/engine/{decl.registry} does not exist')
    for group, public in sorted(decl.groups.items()):
        base = os.path.join(root, 'libs', 'engine', 'cmd', group)
        if not (os.path.isdir(base) or os.path.exists(base + '.h') or os.path.exists(base + '.cpp')):
            problems.append(f'cmake/layers.txt: group {group} has no cmd/{group}.h, .cpp or folder')
        for header in sorted(public):
            if not os.path.exists(os.path.join(base, header)):
                problems.append(f'cmake/layers.txt: public header cmd/{group}/{header} does not exist')
    for component, layers in sorted(decl.layers.items()):
        folder = component_folder(root, component)
        parts = decl.parts.get(component, {})
        for name in sorted(os.listdir(os.path.join(root, folder))) if folder else []:
            is_source = name.endswith(SOURCE_SUFFIXES)
            if unlayered(component, name) or not (is_source or os.path.isdir(os.path.join(root, folder, name))):
                continue
            layer = component_layer(name if is_source else name + '/', parts)
            if layer not in layers:
                problems.append(f'{folder}/{name}: layer {layer} of {component} is not declared in cmake/layers.txt')
        for name in layers:
            if folder and name not in parts.values() and not any(
                    os.path.exists(os.path.join(root, folder, name + end)) for end in ('', '.h', '.cpp')):
                problems.append(f'cmake/layers.txt: layer {name} of {component} has no folder or file {folder}/{name}')
        for place in sorted(parts):
            if folder and place != TOP and not os.path.isdir(os.path.join(root, folder, place)):
                problems.append(f'cmake/layers.txt: part {place} of {component} has no folder {folder}/{place}')
    cmd = os.path.join(root, 'libs', 'engine', 'cmd')
    if os.path.isdir(cmd):
        for name in sorted(os.listdir(cmd)):
            group = name.rsplit('.', 1)[0] if name.endswith(SOURCE_SUFFIXES) else name
            if group not in decl.groups:
                problems.append(f'libs/engine/cmd/{name}: command group {group} is not declared in cmake/layers.txt')
    found, between = scan(root, decl)
    used = {(target, header.split('/', 3)[-1]) for (_, target), includes in between.items()
            for (_, _, header) in includes}
    for group, public in sorted(decl.groups.items()):
        for header in sorted(public):
            if (group, header) not in used:
                problems.append(f'cmake/layers.txt: no other group includes cmd/{group}/{header}: '
                                'drop it from the public headers of group ' + group)
    for cycle in group_cycles(between):
        inside = [(a, b) for (a, b) in sorted(between) if a in cycle and b in cycle]
        lines = '; '.join(f'{between[edge][0][0]}:{between[edge][0][1]} includes {between[edge][0][2]}'
                          for edge in inside)
        problems.append(f'command groups {", ".join(cycle)} include each other in a cycle ({lines}): '
                        'move the service they share below the groups (into the framework)')
    for where in framework_namespaces(root, decl):
        problems.append(f'{where}: the engine framework opens a command namespace (cmd::): name the service '
                        'after itself (structure::, typed_input::, ...)')
    for where in attribute_searches(root):
        problems.append(f'{where}: searches text for an XML attribute as written (the other quote mark, '
                        'spaces round "=" or a look-alike in another value defeat it): read it through '
                        'libs/xml (xml::find_attr, xml::each_element)')
    for where in missing_contributing_paths(root):
        problems.append(f'{where} names no file or folder of the checkout: correct the path')
    exceptions_path = 'cmake/layers_exceptions.txt'
    listed = read_exceptions(os.path.join(root, exceptions_path), problems)
    for (file_path, header), (number, rule, spelled) in sorted(found.items()):
        if (file_path, header) not in listed:
            problems.append(f'{file_path}:{number}: #include {spelled}: {rule}')
    for (file_path, header), number in sorted(listed.items(), key=lambda item: item[1]):
        if (file_path, header) not in found:
            problems.append(f'{exceptions_path}:{number}: {file_path} no longer includes {header} against '
                            'the arrows: delete this line')
    return problems, len(found)


def write(root, path, text=''):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as out:
        out.write(text)


def self_test():
    """The checker on a stand-in tree: clean, then each rule broken once."""
    failures = []
    with tempfile.TemporaryDirectory() as root:
        write(root, 'CMakeLists.txt', 'foreach(component core xml engine)\n')
        declaration = ('component core:\ncomponent xml: core\ncomponent engine: core\n'
                       'component app: engine\n'
                       'tree fuzz: core\nregistry command.cpp\ngroup a: pub.h\ngroup b: pubb.h\ngroup d:\n'
                       'layer core value:\nlayer core low: value\nlayer core high: low\n'
                       'layer engine low:\nlayer engine session: low\nlayer engine page: session\n'
                       'part engine top: session\npart engine deep: session\n')
        write(root, 'cmake/layers.txt', declaration)
        write(root, 'cmake/layers_exceptions.txt', 'libs/engine/old.cpp: engine/cmd/a/own.h\n')
        write(root, 'libs/core/CMakeLists.txt', 'quarn_component(NAME core SOURCES x)\n')
        write(root, 'libs/engine/CMakeLists.txt', 'quarn_component(NAME engine SOURCES x DEPS quarn_core # (x)\n  PNG::PNG)\n')
        write(root, 'apps/app/CMakeLists.txt', 'target_link_libraries(quarn_app PUBLIC quarn_engine fmt::fmt)\n')
        write(root, 'libs/core/value.h', '#pragma once\n')
        write(root, 'libs/core/low/low.h', '#include "core/value.h"\n')
        write(root, 'libs/core/high/high.cpp', '#include "core/high/high.h"\n#include "core/value.h"\n')
        write(root, 'libs/core/high/high.h', '#include "core/low/low.h"\n')
        write(root, 'libs/core/tests/t.cpp', '#include "core/high/high.h"\n')
        write(root, 'libs/core/tests/deep/t.cpp', '#include "../t.h"\n#include "more/../../t.h"\n')
        write(root, 'libs/engine/session.h', '#include "core/value.h"\n#include "engine/low/low.h"\n')
        write(root, 'libs/engine/low/low.h', '#include "core/value.h"\n')
        write(root, 'libs/engine/deep/deep.h', '#include "engine/session.h"\n#include "engine/low/low.h"\n')
        write(root, 'libs/engine/page/page.cpp', '#include "engine/page/page.h"\n#include "engine/deep/deep.h"\n')
        write(root, 'libs/engine/command.cpp', '#include "engine/cmd/a.h"\n#include "engine/cmd/b/b.h"\n')
        write(root, 'libs/engine/old.cpp', '#include "engine/cmd/a/own.h"\n')
        write(root, 'libs/engine/cmd/a.h', '#include "engine/session.h"\n#include "engine/cmd/a/own.h"\n')
        write(root, 'libs/engine/cmd/a/own.h', '#include "core/value.h"\n#include "own2.h"\n')
        write(root, 'libs/engine/cmd/a/pub.h', '#include "engine/page/page.h"\n#include "engine/low/low.h"\n')
        write(root, 'libs/engine/cmd/b/b.h', '#include "engine/cmd/a/pub.h"\n#include <fmt/format.h>\n')
        write(root, 'libs/engine/cmd/b/pubb.h')
        write(root, 'libs/engine/cmd/d.cpp', '#include "engine/cmd/b/pubb.h"\n')
        write(root, 'fuzz/CMakeLists.txt', 'set(fuzz_libs quarn_core fmt::fmt)\n')
        write(root, 'fuzz/x_fuzz.cpp', '#include "core/value.h"\n#include <string>\n')
        write(root, 'bench/engine_x_bench.cpp', '#include "engine/cmd/a/own.h"\n#include "core/tests/s.h"\n')
        write(root, 'bench/support.h', '#include "core/value.h"\n')
        write(root, 'libs/engine/tests/t.cpp', '#include "engine/cmd/a/own.h"\n')
        write(root, 'apps/app/main.cpp', '#include "core/value.h"\n#include "engine/session.h"\n')
        write(root, 'libs/xml/CMakeLists.txt', 'quarn_component(NAME xml SOURCES x DEPS quarn_core)\n')
        write(root, 'libs/xml/reader.cpp', 'bool f(std::string_view s) { return s.find("id=\\"") == 0; }\n')
        write(root, 'libs/core/tests/text_test.cpp', 'bool f(std::string_view s) { return s.find("id=\\"") == 0; }\n')
        write(root, 'libs/engine/writer.cpp', 'std::string f() { return fmt::format(R"(<c r="{}"/>)", 1); }\n'
              'bool g(std::string_view s) { return s.find("<c") == 0; }\n')
        write(root, 'CONTRIBUTING.md', 'See `libs/core/value.h`, `core/low/low.h`, `engine/session`, '
              '`cmd/a/pub.h`, `cmd/GROUP.cpp`, `build/ci/x/`, `engine::cmd::a` and `high/`.\n')
        problems, _ = check(root)
        if problems:
            failures.append('clean stand-in tree fails: ' + '; '.join(problems))
        cases = [
            ('libs/core/bad.cpp', '#include "engine/session.h"\n', 'core may include only core'),
            ('libs/engine/io.cpp', '#include "engine/cmd/b/b.h"\n', 'framework includes no command group'),
            ('libs/engine/cmd/b/x.cpp', '#include "engine/cmd/a/own.h"\n', 'only its public headers (pub.h)'),
            ('libs/engine/fill.cpp', '#include "../engine/cmd/b/b.h"\n', 'framework includes no command group'),
            ('libs/engine/up.cpp', '#include "../core/value.h"\n', 'stays inside its own component (libs/engine)'),
            ('libs/engine/cmd/a/x.cpp', '#include "sub/../../../../core/value.h"\n',
             'stays inside its own component (libs/engine)'),
            ('fuzz/z_fuzz.cpp', '#include "../libs/core/value.h"\n', 'stays inside its own component (fuzz)'),
            ('libs/engine/cmd/c.h', '', 'command group c is not declared'),
            ('libs/engine/cmd/d.cpp', '', 'no other group includes cmd/b/pubb.h'),
            ('libs/core/angled.cpp', '#include <engine/session.h>\n', 'core may include only core'),
            ('libs/engine/io2.cpp', '#include <engine/cmd/b/b.h>\n', 'framework includes no command group'),
            ('libs/engine/cmd/a/x.cpp', '#include "engine/cmd/b/pubb.h"\n', 'a, b include each other in a cycle'),
            ('fuzz/y_fuzz.cpp', '#include "engine/session.h"\n', 'fuzz may include only core'),
            ('fuzz/CMakeLists.txt', 'set(fuzz_libs quarn_engine)\n', 'fuzz is declared to link core'),
            ('bench/core_y_bench.cpp', '#include <engine/session.h>\n', 'core may include only core'),
            ('libs/engine/pivot.cpp', '#include "engine/tests/t.h"\n', 'only tests include a tests/ header'),
            ('libs/engine/rewrite.h', 'namespace quarn_engine::cmd::sheet {\n', 'opens a command namespace'),
            ('libs/engine/x/typed.cpp', 'namespace cmd {\n', 'opens a command namespace'),
            ('libs/engine/old.cpp', '', 'no longer includes engine/cmd/a/own.h against the arrows: delete this line'),
            ('libs/core/CMakeLists.txt', 'quarn_component(NAME core DEPS quarn_engine)\n', 'make the declaration match'),
            ('CMakeLists.txt', 'foreach(component engine core)\n', 'names engine before core'),
            ('libs/extra/x.h', '', 'a component cmake/layers.txt does not declare'),
            ('libs/core/low/up.cpp', '#include "core/high/high.h"\n', 'layer low of core may include only value'),
            ('libs/core/value.h', '#include <core/low/low.h>\n', 'layer value of core may include only its own'),
            ('libs/core/odd.h', '', 'layer odd of core is not declared'),
            ('libs/core/high/x.cpp', '#include "core/other/y.h"\n', 'core/other is not a layer of core'),
            ('cmake/layers.txt', 'component core:\nlayer core low: high\nlayer core high:\n',
             'includes high, which is not a layer declared above it'),
            ('libs/core/low/scan.cpp', 'bool f(std::string_view s) { return s.find(" t=\\"s\\"") != 0; }\n',
             'libs/core/low/scan.cpp:1: searches text for an XML attribute'),
            ('libs/engine/scan.cpp', 'constexpr std::string_view kNote = R"(ObjectType="Note")";\n'
             'bool f(std::string_view s) {\n  return s.find(kNote) != 0;\n}\n',
             'libs/engine/scan.cpp:3: searches text for an XML attribute'),
            ('apps/app/scan.cpp', "bool f(std::string_view s) { return s.starts_with(\" r='\"); }\n",
             'apps/app/scan.cpp:1: searches text for an XML attribute'),
            ('libs/engine/low/up.cpp', '#include "engine/session.h"\n', 'layer low of engine may include only its own'),
            ('libs/engine/deep/x.cpp', '#include "engine/page/page.h"\n', 'layer session of engine may include only low'),
            ('libs/engine/up2.cpp', '#include <engine/page/page.h>\n', 'layer session of engine may include only low'),
            ('libs/engine/odd/x.h', '', 'layer odd of engine is not declared'),
            ('libs/engine/page/x.cpp', '#include "engine/cmd/a/pub.h"\n', 'framework includes no command group'),
            ('cmake/layers.txt', declaration + 'part engine more: high\n', 'expected "part COMPONENT FOLDER: LAYER"'),
            ('cmake/layers.txt', declaration + 'part engine gone: page\n', 'part gone of engine has no folder'),
            ('CONTRIBUTING.md', 'See `libs/core/gone.h` and `core/value.h`.\n',
             'CONTRIBUTING.md:1: `libs/core/gone.h` names no file'),
        ]
        for path, text, expected in cases:
            full = os.path.join(root, path)
            before = open(full, encoding='utf-8').read() if os.path.exists(full) else None
            write(root, path, text)
            problems, _ = check(root)
            if not any(expected in problem for problem in problems):
                failures.append(f'{path} with {text.strip()!r}: no failure saying "{expected}" in {problems}')
            if before is None:
                os.remove(full)
                try:
                    os.removedirs(os.path.dirname(full))
                except OSError:
                    pass  # the folder holds other files
            else:
                write(root, path, before)
    for failure in failures:
        print('layers self-test:', failure)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
    problems, known = check(os.path.normpath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f'layers: {len(problems)} problem(s); the arrows are declared in cmake/layers.txt. '
              'Do not add an exception: move the shared code down instead.')
        return 1
    print(f'layers: every include within the arrows of cmake/layers.txt ({known} listed exceptions)')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
