// The leak checker of the sanitizer build reads its suppressions from this hook. Qt's font
// lookup keeps a fontconfig cache for the process that fontconfig never frees; only that
// library is exempt, so every leak of our own still fails the tests.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
