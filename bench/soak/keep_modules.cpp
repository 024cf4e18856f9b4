// Preloaded beside a heap profiler: modules are never unloaded, so the allocations made from
// them keep their symbols, and no unloading frees memory while the profiler walks the module
// list (the two take the loader's lock and the profiler's in opposite orders).
//   LD_PRELOAD=libsoak_keep_modules.so heaptrack session_soak --kinds call

extern "C" int dlclose(void*)
{
    return 0;
}
