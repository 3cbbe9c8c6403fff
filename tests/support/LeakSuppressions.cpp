// Leaks that LeakSanitizer reports inside fontconfig and pango when the tests run under
// AddressSanitizer. They are the libraries' own process-lifetime state, not ours:
// - fontconfig keeps the charsets and patterns it builds while scanning a font file added by
//   path (FcConfigAppFontAddFile); FcConfigDestroy does not release them;
// - pango resolves fonts on a worker thread and caches the substituted and matched patterns
//   for the life of the process, losing one now and then when two resolutions race;
// - pango's start-up thread loads fontconfig's default configuration (FcInit), which stays
//   loaded until exit although the renderer never uses it.
// Only allocations made inside those fontconfig calls are suppressed: a PangoLayout, font or
// cairo object that our code fails to release is still reported.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:FcConfigAppFontAddFile\n"
         "leak:FcFontSetMatch\n"
         "leak:FcFontRenderPrepare\n"
         "leak:FcFontSetList\n"
         "leak:FcDefaultSubstitute\n"
         "leak:FcConfigSubstituteWithPat\n"
         "leak:FcPatternBuild\n"
         "leak:FcInitLoadConfigAndFonts\n";
}

// fontconfig is built without frame pointers: the fast unwinder stops at its first frame, before
// the names above, so stacks are unwound the slow way.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
