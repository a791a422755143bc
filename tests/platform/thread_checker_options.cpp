// civetweb and prometheus-cpp (the HTTP server and the exposer over it) are
// not built with the thread checker: their locks are invisible to it, so what
// their threads touch would be reported as races (civetweb's workers also
// call gmtime() for their Date headers). Only accesses made by our
// instrumented code are checked, as in the desktop tests.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif
