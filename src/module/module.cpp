// Module load and unload.
//
// A shared object on Linux has no class library to register with and nothing
// to set up: all state is zero-initialised static storage, so loading and
// unloading run no code of ours (no constructors, no files, no devices).
