// For the tests and fuzz targets: a configuration file's whole bytes cut
// into lines or parsed at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/configuration.h"

namespace talvoren::testing {

// The configuration file's lines (see ConfigurationLineCutter).
inline std::vector<std::string> configurationLines(std::string_view bytes) {
  ConfigurationLineCutter cutter;
  std::vector<ConfigurationLineCutter::Line> complete;
  cutter.feed(bytes, complete);
  cutter.finish(complete);
  std::vector<std::string> lines;
  for (ConfigurationLineCutter::Line& line : complete) lines.push_back(std::move(line.text));
  return lines;
}

// The whole of a configuration file's bytes through ConfigurationParser.
inline ConfigurationStatus parseConfiguration(std::string_view bytes, RunSettings& settings,
                                              std::vector<ConfigurationRemark>* remarks = nullptr,
                                              std::vector<SettingLine>* settingLines = nullptr) {
  ConfigurationParser parser(settings, remarks, settingLines);
  parser.feed(bytes);
  return parser.finish();
}

}  // namespace talvoren::testing
