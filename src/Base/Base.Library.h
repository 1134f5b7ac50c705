// A system library opened when it is first needed rather than when the
// program is loaded, so that a start that never uses it neither maps nor
// links it: Open loads it once (every thread sees the same outcome) and
// Symbol finds one of its functions by name.
#pragma once

#include <mutex>
#include <string>

class TSharedLibrary {
public:
  // Name: the library's file name with its interface version
  // ("libcurl.so.4"), as the dynamic linker finds it.
  explicit TSharedLibrary(std::string Name) : FName(std::move(Name)) {}
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;
  // The library stays loaded until the program ends: what it made (threads,
  // handlers it installed) may outlive any owner of it.
  ~TSharedLibrary() = default;

  // True once the library is loaded; false, with Error() saying why, when it
  // cannot be.
  bool Open();
  const std::string& Error() const { return FError; }
  // The address of the named function or variable of an opened library;
  // null (and Error() set) where there is none. One thread at a time (the
  // users look their functions up once, under their own once-flag).
  void* Symbol(const char* Name);

  // Sets F to the named function of the library; false when it has none.
  template <class F> bool Find(F& Function, const char* Name)
  {
    Function = reinterpret_cast<F>(Symbol(Name));
    return Function != nullptr;
  }

private:
  std::string FName;
  std::once_flag FOnce;
  void* FHandle = nullptr;
  std::string FError;
};

// A library's functions as members of the same names, found by Find: the
// struct lists them once and has a TSharedLibrary member named Lib.
//   #define MRV_ZLIB_FUNCTIONS(X) X(inflateInit_) X(inflate)
//   struct TZlib {
//     MRV_ZLIB_FUNCTIONS(MRV_LIBRARY_FUNCTION)
//     TSharedLibrary Lib{"libz.so.1"};
//     bool Ready = Lib.Open() MRV_ZLIB_FUNCTIONS(MRV_LIBRARY_FIND);
//   };
#define MRV_LIBRARY_FUNCTION(f) decltype(&::f) f = nullptr;
#define MRV_LIBRARY_FIND(f) &&Lib.Find(f, #f)

// The one table T of a library's functions (a struct as above), made at the
// first call from any thread.
template <class T> const T& LibraryFunctions()
{
  static const T table;
  return table;
}
