// Runs one of the benchmarks' Chromium page scripts (bench/<script>.py) on
// documents written to a temporary folder, and reads back its lines of
// "name figure figure": name -> the two figures (milliseconds). Empty when
// Chromium or python3 is not available. The script is looked up under
// MRV_SOURCE_DIR, else from the current folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace benchchromium {

inline std::map<std::string, std::pair<double, double>> Run(const std::string& script,
                                                            const std::map<std::string, std::string>& documents)
{
  std::map<std::string, std::pair<double, double>> result;
  const auto dir = std::filesystem::temp_directory_path() / ("mrv_" + script);
  std::filesystem::create_directories(dir);
  const char* src = std::getenv("MRV_SOURCE_DIR");
  std::string cmd = "/usr/bin/python3 " + std::string(src ? src : ".") + "/bench/" + script + ".py";
  for (const auto& [name, html] : documents) {
    std::ofstream(dir / name) << html;
    cmd += " " + (dir / name).string();
  }
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char name[64];
    double a = 0, b = 0;
    while (std::fscanf(p, "%63s %lf %lf", name, &a, &b) == 3)
      result[name] = {a, b};
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  return result;
}

} // namespace benchchromium
