// quarn-cli mcp, driven by the official MCP TypeScript SDK as a real client
// for each protocol version the server speaks, and fed malformed lines over
// a raw pipe. Usage: node sdk_test.mjs QUARN_CLI_BINARY SCRATCH_FOLDER
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [cli, scratch] = process.argv.slice(2);
assert.ok(cli && scratch, 'usage: sdk_test.mjs QUARN_CLI_BINARY SCRATCH_FOLDER');

// A client whose initialize request asks for `version`; `replies` collects
// what the server sent.
async function connect(version) {
  const transport = new StdioClientTransport({ command: cli, args: ['mcp'], stderr: 'pipe' });
  const replies = [];
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (message.method === 'initialize') {
      message = { ...message, params: { ...message.params, protocolVersion: version } };
    }
    return send(message, options);
  };
  let handler;
  Object.defineProperty(transport, 'onmessage', {
    configurable: true,
    get: () => handler && ((m) => { replies.push(m); handler(m); }),
    set: (h) => { handler = h; },
  });
  const client = new Client({ name: 'quarn-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, replies };
}

const valueOf = (result) => {
  assert.equal(result.isError, false, result.content?.[0]?.text);
  return JSON.parse(result.content[0].text);
};

for (const version of ['2025-06-18', '2025-03-26', '2024-11-05']) {
  test(`SDK client, protocol ${version}`, async () => {
    const { client, replies } = await connect(version);
    try {
      const init = replies.find((m) => m.result && m.result.protocolVersion);
      assert.equal(init.result.protocolVersion, version);
      assert.deepEqual(client.getServerVersion(), { name: 'quarn', title: 'Quarn', version: '0.16.0' });
      assert.match(client.getInstructions(), /Backend: headless \(in-process engine, no window\)\.$/);

      const { tools } = await client.listTools();
      // Headless: no window to take a screenshot of.
      assert.equal(tools.length, 21);
      assert.equal(tools[0].name, 'execute_command');
      assert.ok(!tools.some((t) => t.name === 'screenshot'));
      assert.equal(tools.find((t) => t.name === 'save_workbook').annotations.destructiveHint, true);
      assert.equal(tools.find((t) => t.name === 'read_range').annotations.destructiveHint, false);
      assert.ok('window' in tools.find((t) => t.name === 'read_range').inputSchema.properties);

      const { resources } = await client.listResources();
      assert.deepEqual(resources.map((r) => r.uri), ['quarn://workbook', 'quarn://commands', 'quarn://functions']);
      for (const r of resources) {
        const read = await client.readResource({ uri: r.uri });
        assert.equal(read.contents.length, 1);
        assert.equal(read.contents[0].uri, r.uri);
        assert.equal(read.contents[0].mimeType, 'application/json');
        const value = JSON.parse(read.contents[0].text);
        if (r.uri !== 'quarn://workbook') assert.ok(Array.isArray(value) && value.length > 0, r.uri);
      }

      // Write values, read them back, enter a formula, evaluate one.
      valueOf(await client.callTool({ name: 'write_range', arguments: { range: 'A1', values: [[1, 2, '=A1+B1']] } }));
      assert.deepEqual(valueOf(await client.callTool({ name: 'read_range', arguments: { range: 'A1:C1' } })).values,
        [[1, 2, 3]]);
      valueOf(await client.callTool({ name: 'set_cell', arguments: { cell: 'D1', input: '=C1*10' } }));
      assert.equal(valueOf(await client.callTool({ name: 'get_cell', arguments: { cell: 'D1' } })).value, 30);
      assert.deepEqual(valueOf(await client.callTool({ name: 'evaluate_formula', arguments: { formula: 'SUM(A1:D1)' } })),
        { formula: '=SUM(A1:D1)', result: 36 });

      // Format a range: each attribute is one formatting command, run in a
      // fixed order; the formats show in the cell's style.
      assert.deepEqual(valueOf(await client.callTool({
        name: 'format_range', arguments: { range: 'A1:D1', fillColor: '#FFFF00', bold: true } })),
      { applied: ['home.bold', 'home.fillColor'], range: 'A1:D1' });
      const style = valueOf(await client.callTool({ name: 'get_cell', arguments: { cell: 'B1' } })).style;
      assert.equal(style.font.bold, true);
      assert.deepEqual(style.fill.fg, { Rgb: 0xFFFF00 });
      // A step that fails ends the tool and takes the steps before it back:
      // one tool call is all of its changes or none.
      // The refusal names the argument given, not the command it ran.
      const refused = await client.callTool({
        name: 'format_range', arguments: { range: 'A1', italic: true, numberFormat: '[Red', wrapText: true } });
      assert.equal(refused.isError, true);
      assert.match(refused.content[0].text,
        /^format_range: `numberFormat`: `\[Red` is neither a number format code nor .+ \(nothing was applied\)$/);
      // Values outside the schema are refused before anything runs.
      await assert.rejects(client.callTool({ name: 'format_range', arguments: { range: 'A1', fillColor: 'red' } }),
        { code: -32602, message: /`fillColor` takes Background color "#RRGGBB" or "none", not "red"/ });
      await assert.rejects(client.callTool({ name: 'write_range', arguments: { range: 'A1', values: [[{ a: 1 }]] } }),
        { code: -32602, message: /`values\[0\]\[0\]` takes a text, a number, true or false, or null, not an object/ });
      await assert.rejects(client.callTool({ name: 'undo', arguments: { steps: 0 } }),
        { code: -32602, message: /`steps` takes a whole number from 1, not 0/ });
      assert.equal(valueOf(await client.callTool({ name: 'get_cell', arguments: { cell: 'A1' } })).style.font.italic,
        false);

      // Save to a scratch folder, start over, open it again.
      const file = path.join(scratch, `book-${version}.json`);
      valueOf(await client.callTool({ name: 'save_workbook', arguments: { path: file } }));
      valueOf(await client.callTool({ name: 'new_workbook', arguments: {} }));
      assert.deepEqual(valueOf(await client.callTool({ name: 'read_range', arguments: { range: 'A1:B1' } })).values,
        [[null, null]]);
      valueOf(await client.callTool({ name: 'open_workbook', arguments: { path: file } }));
      assert.deepEqual(valueOf(await client.callTool({ name: 'read_range', arguments: { range: 'A1:D1' } })).values,
        [[1, 2, 3, 30]]);
      valueOf(await client.callTool({ name: 'save_workbook', arguments: {} }));  // to its own file now

      // A command that fails is a tool result, not a protocol error.
      const failed = await client.callTool({ name: 'execute_command', arguments: { command: 'no.such' } });
      assert.equal(failed.isError, true);
      assert.equal(failed.content[0].text, 'execute_command: unknown command `no.such`');

      // Wrong argument types and unknown tools are refused before any tool runs.
      await assert.rejects(client.callTool({ name: 'set_cell', arguments: { cell: 5, input: 'x' } }),
        (e) => e.code === -32602 && /set_cell: argument `cell` must be of type "string"/.test(e.message));
      await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }),
        (e) => e.code === -32602 && /unknown tool `no_such_tool`/.test(e.message));
      await assert.rejects(client.readResource({ uri: 'quarn://Workbook' }), (e) => e.code === -32002);
      await client.ping();
    } finally {
      await client.close();
    }
  });
}

// A macro through execute_command: saved, listed, checked, debugged one
// step at a time and run, each reply the command's JSON.
test('SDK client: a macro listed, checked, debugged step by step and run', async () => {
  const { client } = await connect('2025-06-18');
  const exec = async (command, params) =>
    valueOf(await client.callTool({ name: 'execute_command', arguments: { command, params } }));
  try {
    await exec('macro.save', { name: 'Fill', steps: [
      { type: 'command', id: 'cell.set', params: { cell: 'A1', input: '1' } },
      { type: 'command', id: 'cell.set', params: { cell: 'A2', input: '=A1+1' } },
      { type: 'command', id: 'cell.set', params: { cell: 'A3', input: '=A2+1' } }] });
    assert.deepEqual((await exec('macro.list', {})).map((m) => [m.name, m.steps]), [['Fill', 3]]);
    assert.equal((await exec('macro.check', { name: 'Fill' })).ok, true);
    let state = await exec('macro.debug', { action: 'start', name: 'Fill', breakpoints: ['3'] });
    assert.equal(state.state, 'paused');
    assert.equal(state.current.step, '1');
    state = await exec('macro.debug', { action: 'step' });
    assert.deepEqual([state.executed, state.changed], [1, ['Sheet1!A1']]);
    const locked = await client.callTool({ name: 'execute_command',
      arguments: { command: 'cell.set', params: { cell: 'B1', input: 'x' } } });
    assert.equal(locked.isError, true);
    assert.match(locked.content[0].text, /Finish or stop the macro first/);
    state = await exec('macro.debug', { action: 'continue' });
    assert.deepEqual([state.current.step, state.atBreakpoint], ['3', true]);
    state = await exec('macro.debug', { action: 'continue' });
    assert.deepEqual([state.state, state.executed], ['finished', 3]);
    assert.equal(valueOf(await client.callTool({ name: 'get_cell', arguments: { cell: 'A3' } })).value, 3);
    await exec('edit.undo', {});
    assert.deepEqual(await exec('macro.run', { name: 'Fill' }), { macro: 'Fill', ran: 3, inputs: {} });
    assert.equal(valueOf(await client.callTool({ name: 'get_cell', arguments: { cell: 'A3' } })).value, 3);
  } finally {
    await client.close();
  }
});

// A reply larger than the client reads in one line would close the
// transport and lose the session's edits: such reads are refused with a
// part that fits, and the session goes on.
test('SDK client: replies too large for the client are refused with parts that fit', async () => {
  const { client, replies } = await connect('2025-06-18');
  const limit = 10 * 1024 * 1024;
  const refusal = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, name);
    return r.content[0].text;
  };
  try {
    valueOf(await client.callTool({ name: 'set_cell', arguments: { cell: 'A1', input: '=SEQUENCE(60000,10)/7' } }));
    const read = await refusal('read_range', { range: 'A1:J60000' });
    const [, rows, part] = read.match(/^read_range: A1:J60000 makes a reply of [\d,]+ bytes, more than the 8,388,608 one reply takes: read it in parts of at most ([\d,]+) rows, such as (A1:J\d+)$/);
    assert.equal(part, `A1:J${rows.replaceAll(',', '')}`);
    assert.equal(valueOf(await client.callTool({ name: 'read_range', arguments: { range: part } })).values.length,
      Number(rows.replaceAll(',', '')));
    // Too many cells for one read: the part advised is measured in bytes.
    const cells = await refusal('read_range', { range: 'Sheet1!A1:J200000' });
    assert.match(cells, /^read_range: A1:J200000 is 2,000,000 cells, more than the 1,000,000 one read takes: read it in parts of at most [\d,]+ rows, such as Sheet1!A1:J\d+$/);
    const formula = await refusal('evaluate_formula', { formula: '=SEQUENCE(1000,1000)/7' });
    const [, take] = formula.match(/such as (=TAKE\(SEQUENCE\(1000,1000\)\/7,\d+\))$/);
    valueOf(await client.callTool({ name: 'evaluate_formula', arguments: { formula: take } }));
    for (const m of replies) assert.ok(JSON.stringify(m).length < limit);
    assert.equal(valueOf(await client.callTool({ name: 'get_cell', arguments: { cell: 'B1' } })).value, 2 / 7);
  } finally {
    await client.close();
  }
});

// Runs the server on raw input; gives its output lines, exit code and
// standard error.
function raw(chunks) {
  return new Promise((resolve, reject) => {
    const child = spawn(cli, ['mcp'], { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ out: Buffer.concat(out).toString('utf8'), code, signal, err }));
    child.stdin.on('error', () => {});
    for (const c of chunks) child.stdin.write(c);
    child.stdin.end();
  });
}

test('malformed input gets the protocol errors and the server goes on', async () => {
  const line = (v) => (typeof v === 'string' ? v : JSON.stringify(v)) + '\n';
  const tenMb = 10 * 1024 * 1024;
  const chunks = [
    line('?? not json'),
    Buffer.from([0x7b, 0x22, 0x69, 0x64, 0x22, 0x3a, 0x31, 0xff, 0x7d, 0x0a]),  // {"id":1<FF>}
    line({ jsonrpc: '2.0', id: 'big', method: 'ping', params: { pad: 'x'.repeat(tenMb) } }),
    line('y'.repeat(tenMb)),
    line('[]'),
    line({ jsonrpc: '2.0', id: 5, method: 'no/such' }),
    line({ jsonrpc: '2.0', id: 6, method: 'tools/call', params: { name: 'set_cell', arguments: { cell: 5, input: 'x' } } }),
    line({ jsonrpc: '2.0', id: 7, method: 'ping', params: { pad: ' '.repeat(17 * 1024 * 1024) } }),
    line('['.repeat(10000) + ']'.repeat(10000)),
    line({ jsonrpc: '2.0', id: 9, method: 'tools/call', params: { name: 'execute_command', arguments: { command: 'no.such' } } }),
    line([{ jsonrpc: '2.0', method: 'notifications/initialized' }, { jsonrpc: '2.0', id: 10, method: 'ping' }]),
    line(''),
    '{"jsonrpc":"2.0","id":11,"method":"ping"}',  // the input ends inside this line
  ];
  const { out, code, signal, err } = await raw(chunks);
  assert.equal(signal, null);
  assert.equal(code, 0, err);
  assert.equal(err, 'quarn-cli: MCP server on stdio (headless (in-process engine, no window))\n');
  assert.ok(out.endsWith('\n'));
  const replies = out.slice(0, -1).split('\n').map((l) => JSON.parse(l));
  const errorOf = (r) => [r.id, r.error.code, r.error.message];
  assert.equal(replies.length, 12);
  assert.deepEqual(errorOf(replies[0]), [null, -32700, 'parse error: expected value at line 1 column 1']);
  assert.deepEqual(errorOf(replies[1]), [null, -32700, 'message is not valid UTF-8']);
  assert.deepEqual(replies[2], { id: 'big', jsonrpc: '2.0', result: {} });
  assert.equal(replies[3].error.code, -32700);
  assert.deepEqual(errorOf(replies[4]), [null, -32600, 'empty batch']);
  assert.deepEqual(errorOf(replies[5]), [5, -32601, 'method not found: no/such']);
  assert.deepEqual(errorOf(replies[6]), [6, -32602, 'set_cell: argument `cell` must be of type "string"']);
  assert.deepEqual(errorOf(replies[7]), [null, -32600, 'message too large (16 MB max)']);
  assert.equal(replies[8].error.code, -32700);
  assert.deepEqual(replies[9].result,
    { content: [{ type: 'text', text: 'execute_command: unknown command `no.such`' }], isError: true });
  assert.deepEqual(replies[10], [{ id: 10, jsonrpc: '2.0', result: {} }]);
  assert.deepEqual(replies[11], { id: 11, jsonrpc: '2.0', result: {} });
  for (const r of replies.flat()) assert.equal(r.jsonrpc, '2.0');
});
