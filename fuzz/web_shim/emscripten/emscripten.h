// The one Emscripten name the WebAssembly binding uses, for its native
// fuzz build: a function kept for the package's JavaScript is kept here too.
#ifndef TSFL_FUZZ_EMSCRIPTEN_SHIM_H
#define TSFL_FUZZ_EMSCRIPTEN_SHIM_H

#define EMSCRIPTEN_KEEPALIVE __attribute__((used))

#endif
