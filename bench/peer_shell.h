// Helpers of the benchmarks that start their peers (servers, command-line
// tools) on loopback: a command's output, and whether a port takes
// connections yet.
#pragma once

#include "Hestra/sys/Hestra.Sync.h"

#include <cstdio>
#include <exception>
#include <string>

inline std::string Shell(const std::string& Command)
{
  std::string out;
  if (FILE* p = ::popen(Command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline bool Connectable(uint16_t Port)
{
  try {
    THestraTcpSocket s;
    s.Connect("127.0.0.1", Port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
