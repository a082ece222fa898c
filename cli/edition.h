// Editions as the command line, manifests and rustfmt write them: by year.
#pragma once

#include <optional>
#include <string_view>

#include "zindle/zindle.h"

namespace zindle::cli {

inline std::optional<Edition> edition_named(std::string_view year) {
  if (year == "2015") return Edition::E2015;
  if (year == "2018") return Edition::E2018;
  if (year == "2021") return Edition::E2021;
  if (year == "2024") return Edition::E2024;
  return std::nullopt;
}

inline std::string_view edition_year(Edition edition) {
  switch (edition) {
    case Edition::E2015:
      return "2015";
    case Edition::E2018:
      return "2018";
    case Edition::E2021:
      return "2021";
    case Edition::E2024:
      return "2024";
  }
  return "2021";
}

}  // namespace zindle::cli
