// Data races that ThreadSanitizer reports inside libraries built without it, when the tests run
// under it. GLib's locks (and so libvips', which hands pixels between its worker threads under
// them) are built on futexes that ThreadSanitizer does not see, so every handoff looks
// unsynchronised: libvips' workers writing through libjpeg, libpng, zlib and the codecs of the
// rarer formats (libwebp, cgif with libimagequant, libtiff), GLib's slice
// allocator passing memory between threads, and liborc, libvips' code generator, whose lock looks
// taken twice. JavaScriptCore's heap and its worker threads synchronise the same unseen way.
// cpp-httplib, the tests' loopback image server, reports races between its own worker threads
// inside the library once several of its connections are busy at once. Pango loads fontconfig's
// configuration on a thread of its own and hands it over under GLib's locks, so fontconfig's
// strings, pango's mutexes and the drawing libraries above them (HarfBuzz, cairo) look
// unsynchronised to whichever thread draws first.
// Only calls made from inside those libraries are ignored; a race in our own code is still
// reported. Linked into every executable of a ThreadSanitizer build, so that the app and the tool
// started by the tests are checked the same way.

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libvips.so.42\n"
         "called_from_lib:liborc-0.4.so.0\n"
         "called_from_lib:libjpeg.so.62\n"
         "called_from_lib:libpng16.so.16\n"
         "called_from_lib:libz.so.1\n"
         "called_from_lib:libwebp.so.7\n"
         "called_from_lib:libwebpmux.so.3\n"
         "called_from_lib:libcgif.so.0\n"
         "called_from_lib:libimagequant.so.0\n"
         "called_from_lib:libtiff.so.6\n"
         "called_from_lib:libjavascriptcoregtk-4.1.so.0\n"
         "called_from_lib:libcpp-httplib.so\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libpango-1.0.so.0\n"
         "called_from_lib:libpangoft2-1.0.so.0\n"
         "called_from_lib:libpangocairo-1.0.so.0\n"
         "called_from_lib:libharfbuzz.so.0\n"
         "called_from_lib:libcairo.so.2\n";
}
