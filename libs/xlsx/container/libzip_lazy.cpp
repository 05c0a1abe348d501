// libzip, loaded when the process first touches a zip archive instead of
// when it starts: the functions of <zip.h> the system calls are defined here
// and forward to the shared library, opened on the first call. Most runs
// (eval, run over CSV, listings) never open a package, and libzip brings
// libcrypto's shared library with it, which alone costs more to load and
// relocate than the rest of the start. The library's soname comes from the
// build (QUARN_LIBZIP_SONAME). A function of <zip.h> that is not listed
// here fails to link: add it to the list below.
//
// The definitions are not exported from the executable (nothing shared
// links against them), so libzip's own calls to these names stay inside
// libzip.

#include <dlfcn.h>
#include <zip.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifndef QUARN_LIBZIP_SONAME
#error "QUARN_LIBZIP_SONAME names the libzip shared library"
#endif

namespace quarn_xlsx::libzip_lazy {

namespace {

// Without libzip the process cannot go on: as the dynamic loader does for a
// missing library, say so and stop.
[[noreturn]] void cannot_load(const char* what) {
  const char* why = dlerror();
  std::fprintf(stderr, "quarn-cli: cannot load %s from %s: %s\n", what, QUARN_LIBZIP_SONAME,
               why != nullptr ? why : "not found");
  std::_Exit(127);
}

void* library() {
  static void* const handle = [] {
    void* h = dlopen(QUARN_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) cannot_load("libzip");
    return h;
  }();
  return handle;
}

}  // namespace

void* symbol(const char* name) {
  void* f = dlsym(library(), name);
  if (f == nullptr) cannot_load(name);
  return f;
}

// The function `name` of the library, looked up once.
template <class Fn>
Fn* function(const char* name) {
  return reinterpret_cast<Fn*>(symbol(name));
}

}  // namespace quarn_xlsx::libzip_lazy

// RET name(PARAMS) forwarding ARGS to the library's function of that name.
#define QUARN_ZIP_FORWARD(RET, name, PARAMS, ARGS)                                                \
  extern "C" RET name PARAMS {                                                                    \
    static auto* const real = quarn_xlsx::libzip_lazy::function<decltype(name)>(#name);           \
    return real ARGS;                                                                             \
  }

QUARN_ZIP_FORWARD(int, zip_close, (zip_t * za), (za))
QUARN_ZIP_FORWARD(void, zip_discard, (zip_t * za), (za))
QUARN_ZIP_FORWARD(int, zip_error_code_zip, (const zip_error_t* e), (e))
QUARN_ZIP_FORWARD(void, zip_error_fini, (zip_error_t * e), (e))
QUARN_ZIP_FORWARD(void, zip_error_init, (zip_error_t * e), (e))
QUARN_ZIP_FORWARD(void, zip_error_set, (zip_error_t * e, int ze, int se), (e, ze, se))
QUARN_ZIP_FORWARD(void, zip_error_init_with_code, (zip_error_t * e, int code), (e, code))
QUARN_ZIP_FORWARD(const char*, zip_error_strerror, (zip_error_t * e), (e))
QUARN_ZIP_FORWARD(int, zip_fclose, (zip_file_t * f), (f))
QUARN_ZIP_FORWARD(zip_int64_t, zip_file_add, (zip_t * za, const char* name, zip_source_t* s, zip_flags_t fl),
                  (za, name, s, fl))
QUARN_ZIP_FORWARD(zip_error_t*, zip_file_get_error, (zip_file_t * f), (f))
QUARN_ZIP_FORWARD(int, zip_file_set_dostime,
                  (zip_t * za, zip_uint64_t i, zip_uint16_t time, zip_uint16_t date, zip_flags_t fl),
                  (za, i, time, date, fl))
QUARN_ZIP_FORWARD(int, zip_file_set_external_attributes,
                  (zip_t * za, zip_uint64_t i, zip_flags_t fl, zip_uint8_t opsys, zip_uint32_t attr),
                  (za, i, fl, opsys, attr))
QUARN_ZIP_FORWARD(zip_file_t*, zip_fopen_index, (zip_t * za, zip_uint64_t i, zip_flags_t fl), (za, i, fl))
QUARN_ZIP_FORWARD(zip_int64_t, zip_fread, (zip_file_t * f, void* buf, zip_uint64_t n), (f, buf, n))
QUARN_ZIP_FORWARD(zip_error_t*, zip_get_error, (zip_t * za), (za))
QUARN_ZIP_FORWARD(const char*, zip_get_name, (zip_t * za, zip_uint64_t i, zip_flags_t fl), (za, i, fl))
QUARN_ZIP_FORWARD(zip_int64_t, zip_get_num_entries, (zip_t * za, zip_flags_t fl), (za, fl))
QUARN_ZIP_FORWARD(zip_int64_t, zip_name_locate, (zip_t * za, const char* name, zip_flags_t fl), (za, name, fl))
QUARN_ZIP_FORWARD(zip_t*, zip_open_from_source, (zip_source_t * s, int flags, zip_error_t* e), (s, flags, e))
QUARN_ZIP_FORWARD(int, zip_set_file_compression, (zip_t * za, zip_uint64_t i, zip_int32_t method, zip_uint32_t level),
                  (za, i, method, level))
QUARN_ZIP_FORWARD(zip_source_t*, zip_source_buffer, (zip_t * za, const void* data, zip_uint64_t len, int freep),
                  (za, data, len, freep))
QUARN_ZIP_FORWARD(zip_source_t*, zip_source_buffer_create,
                  (const void* data, zip_uint64_t len, int freep, zip_error_t* e), (data, len, freep, e))
QUARN_ZIP_FORWARD(int, zip_source_close, (zip_source_t * s), (s))
QUARN_ZIP_FORWARD(zip_error_t*, zip_source_error, (zip_source_t * s), (s))
QUARN_ZIP_FORWARD(void, zip_source_free, (zip_source_t * s), (s))
QUARN_ZIP_FORWARD(zip_source_t*, zip_source_function, (zip_t * za, zip_source_callback cb, void* user),
                  (za, cb, user))
QUARN_ZIP_FORWARD(void, zip_source_keep, (zip_source_t * s), (s))
QUARN_ZIP_FORWARD(int, zip_source_open, (zip_source_t * s), (s))
QUARN_ZIP_FORWARD(zip_int64_t, zip_source_read, (zip_source_t * s, void* buf, zip_uint64_t n), (s, buf, n))
QUARN_ZIP_FORWARD(int, zip_source_stat, (zip_source_t * s, zip_stat_t* st), (s, st))
QUARN_ZIP_FORWARD(int, zip_stat_index, (zip_t * za, zip_uint64_t i, zip_flags_t fl, zip_stat_t* st), (za, i, fl, st))
QUARN_ZIP_FORWARD(void, zip_stat_init, (zip_stat_t * st), (st))

#undef QUARN_ZIP_FORWARD

// Variadic, so it cannot be forwarded; it only sets a bit per command up to
// the closing -1.
extern "C" zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t first, ...) {
  zip_int64_t bitmap = ZIP_SOURCE_MAKE_COMMAND_BITMASK(first);
  std::va_list rest;
  va_start(rest, first);
  for (int cmd; (cmd = va_arg(rest, int)) >= 0;) bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(cmd);
  va_end(rest);
  return bitmap;
}
