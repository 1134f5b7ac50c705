// fontconfig, pango and their kin keep caches that they never free (font
// sets, charsets, shaping data), and so do Qt and the X libraries under it:
// the leak checker is told to ignore what is allocated inside those
// libraries. Leaks of our own code still show.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libfreetype.so\n"
         "leak:libcairo.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libQt6\n"
         "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libdbus-1.so\n";
}
