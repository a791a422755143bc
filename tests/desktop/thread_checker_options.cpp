// Qt is not built with the thread checker: its locks are invisible to it, so
// the memory Qt's own worker threads (image conversion and scaling in the
// thread pool) touch would be reported as races. Only accesses made by our
// instrumented code are checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif
