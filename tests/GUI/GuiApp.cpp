// Leaks of the system's font configuration and D-Bus libraries at exit are
// not ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
