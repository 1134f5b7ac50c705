// A clean-up that runs on every way out of a scope: the end of the block, a
// return, or an exception passing by. Dismiss leaves it undone, for a
// clean-up that only a failure needs (a half-made file removed, a
// connection closed) once the work has succeeded.
//
//   HeaderView->SetAutoSize(false);
//   TScopeExit restore{[&] { HeaderView->SetAutoSize(autoSize); }};
//
// On an ordinary way out a failing clean-up raises there, as a call at the
// end of the block would. While an exception passes by, a failure of the
// clean-up is dropped: the failure that ended the work is the one reported.
#pragma once

#include <exception>
#include <utility>

template <typename Fn> class TScopeExit {
public:
  explicit TScopeExit(Fn cleanUp) : CleanUp(std::move(cleanUp)) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  ~TScopeExit() noexcept(false)
  {
    if (!Armed)
      return;
    if (std::uncaught_exceptions() <= Unwinding) {
      CleanUp();
      return;
    }
    try {
      CleanUp();
    } catch (...) {
      // The exception on its way is the one to report.
    }
  }

  void Dismiss() noexcept { Armed = false; }

private:
  Fn CleanUp;
  int Unwinding = std::uncaught_exceptions();
  bool Armed = true;
};
