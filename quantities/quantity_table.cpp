#include "quantities/quantity_table.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// ---- Names --------------------------------------------------------------------

// The longest N, and the longest whole part of D, read: seven digits, 200,000 km
// of road, so every length stays far inside a 64-bit count of centimetres.
constexpr std::size_t kMaxWholeDigits = 7;
constexpr std::size_t kMaxDecimals = 6;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads the digits from `*at` on into `*value`; false when there are none or more
// than `maxDigits` (leading zeros not counted).
bool ReadDigits(const std::wstring& text, std::size_t* at, std::size_t maxDigits, long long* value) {
  std::size_t start = *at;
  std::size_t significant = 0;
  long long number = 0;
  while (*at < text.size() && IsDigit(text[*at])) {
    number = number * 10 + (text[*at] - L'0');
    if (number != 0 && ++significant > maxDigits) return false;
    ++*at;
  }
  *value = number;
  return *at > start;
}

// blanks, and the line breaks of an MTEXT whose name stands on a line of its own ("No.1\P")
bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == 0x3000 || c == 0x00A0;
}

bool IsHexDigit(wchar_t c) {
  return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

int HexValue(wchar_t c) {
  if (IsDigit(c)) return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return c - L'A' + 10;
}

// ---- Figures ------------------------------------------------------------------

// The largest figure rounded: past it a drawing's numbers are nonsense anyway.
constexpr double kLargestRounded = 1e12;

// `a` x `b` for non-negative counts, exact unless it would overflow; then the
// largest count, so that a larger product never gives a smaller figure.
long long Product(long long a, long long b) {
  if (a != 0 && b > LLONG_MAX / a) return LLONG_MAX;
  return a * b;
}

// `value` / `divisor` rounded half up, for a non-negative value.
long long DivideHalfUp(long long value, long long divisor) {
  return value / divisor + (value % divisor * 2 >= divisor ? 1 : 0);
}

// The chainage of a station in micrometres: N x 20 m + D.
long long ChainageMicrometres(const StationName& name) {
  return name.number * kStationPitchMetres * 1000000 + name.plusMicrometres;
}

}  // namespace

// ---- Station names ------------------------------------------------------------

std::wstring StripMTextFormatting(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t c = text[i];
    if (c == L'{' || c == L'}') continue;
    if (c != L'\\' || i + 1 >= n) {
      out.push_back(c);
      continue;
    }
    wchar_t code = text[++i];
    switch (code) {
      case L'P': case L'N': out.push_back(L'\n'); break;
      case L'~': out.push_back(0x00A0); break;
      case L'\\': case L'{': case L'}': out.push_back(code); break;
      case L'L': case L'l': case L'O': case L'o': case L'K': case L'k': case L'X': break;
      case L'U':
        if (i + 5 < n && text[i + 1] == L'+' && IsHexDigit(text[i + 2]) && IsHexDigit(text[i + 3]) &&
            IsHexDigit(text[i + 4]) && IsHexDigit(text[i + 5])) {
          unsigned long cp = 0;  // four hex digits: one UTF-16 unit
          for (std::size_t k = i + 2; k <= i + 5; ++k) cp = cp * 16 + HexValue(text[k]);
          out.push_back(static_cast<wchar_t>(cp));
          i += 5;
        } else {
          out.push_back(code);
        }
        break;
      case L'S': {  // stacked text up to ";": its parts stay
        std::size_t end = text.find(L';', i + 1);
        if (end == std::wstring::npos) end = n;
        out.append(text, i + 1, end - i - 1);
        i = end;
        break;
      }
      case L'A': case L'C': case L'c': case L'f': case L'F': case L'H': case L'Q':
      case L'T': case L'W': case L'p': {  // a value up to ";"
        std::size_t end = text.find(L';', i + 1);
        i = end == std::wstring::npos ? n : end;
        break;
      }
      default: out.push_back(code); break;
    }
  }
  return out;
}

std::wstring NormalizeStationText(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<wchar_t>(c - 0xFEE0);
    if (IsSpace(c)) continue;
    out.push_back(c);
  }
  return out;
}

bool ParseStationName(const std::wstring& text, StationName* station) {
  const std::wstring s = NormalizeStationText(text);
  if (s.size() < 3 || (s[0] != L'N' && s[0] != L'n') || (s[1] != L'O' && s[1] != L'o')) return false;
  std::size_t at = 2;
  if (s[at] == L'.') ++at;
  long long number = 0;
  if (!ReadDigits(s, &at, kMaxWholeDigits, &number)) return false;
  StationName name;
  name.number = number;
  name.label = L"No." + std::to_wstring(number);
  if (at < s.size()) {
    if (s[at] != L'+') return false;
    const std::size_t plusStart = ++at;
    long long whole = 0;
    if (!ReadDigits(s, &at, kMaxWholeDigits, &whole)) return false;
    long long micrometres = whole * 1000000;
    if (at < s.size() && s[at] == L'.') {
      ++at;
      long long scale = 100000;
      std::size_t decimals = 0;
      while (at < s.size() && IsDigit(s[at])) {
        if (++decimals > kMaxDecimals) return false;
        micrometres += (s[at] - L'0') * scale;
        scale /= 10;
        ++at;
      }
      if (decimals == 0) return false;
    }
    if (at != s.size()) return false;
    name.plusMicrometres = micrometres;
    name.label += L"+" + s.substr(plusStart);
  }
  *station = name;
  return true;
}

// ---- Figures ------------------------------------------------------------------

long long RoundHalfUp(double value) {
  if (std::isnan(value)) return 0;
  if (value < 0) return -RoundHalfUp(-value);
  if (value > kLargestRounded) value = kLargestRounded;
  double whole = std::floor(value);
  double fraction = value - whole;
  double hair = 1e-9 + value * 1e-15;
  return static_cast<long long>(whole) + (fraction + hair >= 0.5 ? 1 : 0);
}

long long AreaCentiSquareMetres(double areaMm2) {
  return RoundHalfUp(areaMm2 / 10000.0);  // 1 m² = 1e6 mm², a hundredth of it 1e4
}

std::vector<std::size_t> FirstCopies(const std::vector<Band>& bands) {
  std::vector<std::size_t> first(bands.size());
  for (std::size_t i = 0; i < bands.size(); ++i) {
    first[i] = i;
    const Band& b = bands[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (first[j] != j) continue;
      const Band& a = bands[j];
      if (std::fabs(a.areaMm2 - b.areaMm2) <= kSameBandAreaMm2 &&
          std::fabs(a.minX - b.minX) <= kSameBandExtentMm &&
          std::fabs(a.minY - b.minY) <= kSameBandExtentMm &&
          std::fabs(a.maxX - b.maxX) <= kSameBandExtentMm &&
          std::fabs(a.maxY - b.maxY) <= kSameBandExtentMm) {
        first[i] = j;
        break;
      }
    }
  }
  return first;
}

std::vector<std::size_t> NearestStations(const std::vector<StationMark>& stations,
                                         const std::vector<Band>& bands) {
  std::vector<std::size_t> nearest(bands.size(), 0);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const double cx = (bands[i].minX + bands[i].maxX) / 2;
    const double cy = (bands[i].minY + bands[i].maxY) / 2;
    double best = 0;
    for (std::size_t s = 0; s < stations.size(); ++s) {
      const double dx = stations[s].x - cx;
      const double dy = stations[s].y - cy;
      const double d = dx * dx + dy * dy;
      if (s == 0 || d < best) {
        best = d;
        nearest[i] = s;
      }
    }
  }
  return nearest;
}

TableOutcome BuildQuantityTable(const std::vector<StationMark>& stations,
                                const std::vector<Band>& bands, QuantityTable* table,
                                std::wstring* duplicate) {
  if (stations.empty()) return TableOutcome::NoStation;

  // Stations in the order of their chainage; two names reading the same are
  // neighbours then.
  std::vector<StationMark> ordered = stations;
  std::stable_sort(ordered.begin(), ordered.end(), [](const StationMark& a, const StationMark& b) {
    long long ca = ChainageMicrometres(a.name), cb = ChainageMicrometres(b.name);
    if (ca != cb) return ca < cb;
    if (a.name.number != b.name.number) return a.name.number < b.name.number;
    return a.name.plusMicrometres < b.name.plusMicrometres;
  });
  for (std::size_t s = 1; s < ordered.size(); ++s) {
    if (ordered[s].name.number == ordered[s - 1].name.number &&
        ordered[s].name.plusMicrometres == ordered[s - 1].name.plusMicrometres) {
      if (duplicate) *duplicate = ordered[s - 1].name.label;
      return TableOutcome::DuplicateStation;
    }
  }
  if (bands.empty()) return TableOutcome::NoBand;

  QuantityTable made;
  std::vector<std::size_t> first = FirstCopies(bands);
  std::vector<Band> counted;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (first[i] == i) counted.push_back(bands[i]);
  }
  made.bandCount = static_cast<int>(counted.size());
  made.duplicateBands = static_cast<int>(bands.size() - counted.size());

  std::vector<std::size_t> nearest = NearestStations(ordered, counted);
  std::vector<double> sums(ordered.size() * kWidthClassCount, 0.0);
  std::vector<int> bandsAt(ordered.size(), 0);
  for (std::size_t i = 0; i < counted.size(); ++i) {
    int widthClass = std::min(std::max(counted[i].widthClass, 0), kWidthClassCount - 1);
    sums[nearest[i] * kWidthClassCount + widthClass] += counted[i].areaMm2;
    ++bandsAt[nearest[i]];
  }

  for (std::size_t s = 0; s < ordered.size(); ++s) {
    QuantityRow row;
    row.station = ordered[s].name.label;
    row.chainageCm = DivideHalfUp(ChainageMicrometres(ordered[s].name), 10000);
    row.bands = bandsAt[s];
    for (int k = 0; k < kWidthClassCount; ++k) {
      row.areaCentiM2[k] = AreaCentiSquareMetres(sums[s * kWidthClassCount + k]);
    }
    row.first = s == 0;
    if (!row.first) {
      const QuantityRow& previous = made.rows.back();
      row.distanceCm = row.chainageCm - previous.chainageCm;
      for (int k = 0; k < kWidthClassCount; ++k) {
        // The mean of two hundredths is a whole number of thousandths.
        row.averageMilliM2[k] = (previous.areaCentiM2[k] + row.areaCentiM2[k]) * 5;
        // cm x thousandths of m² = 1e-5 m³; a tenth of a cubic metre is 1e4 of them.
        row.volumeDeciM3[k] = DivideHalfUp(Product(row.distanceCm, row.averageMilliM2[k]), 10000);
        row.volumeSumDeciM3 += row.volumeDeciM3[k];
        made.totalDeciM3[k] += row.volumeDeciM3[k];
      }
      made.grandTotalDeciM3 += row.volumeSumDeciM3;
    }
    made.rows.push_back(row);
  }
  *table = made;
  return TableOutcome::Made;
}
