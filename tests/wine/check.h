// A small check harness for the test hosts that run under Wine (GoogleTest is not built for
// MinGW here). TEST_CASE registers a case; CHECK, CHECK_EQUAL and CHECK_TEXT record a failure
// with its file, line and values and let the case go on; a Context names the table row being
// checked in every failure reported while it lives. RunTestCases runs the cases in file order
// and ends with the line "N passed, N failed" (cases, not checks).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace tavik::wine_test {

using CaseFunction = void (*)();

struct Case {
  const char* name;
  CaseFunction function;
};

struct HarnessState {
  std::vector<Case> cases;
  std::vector<const char*> contexts;  // innermost last
  const char* pluginPath = nullptr;
  int failuresInCase = 0;
};

inline HarnessState& Harness() {
  static HarnessState state;
  return state;
}

// The Windows path of the Tavik.spi under test (the host's first argument).
inline const char* PluginPath() { return Harness().pluginPath; }

struct Registrar {
  Registrar(const char* name, CaseFunction function) { Harness().cases.push_back({name, function}); }
};

// Describes what the checks within its lifetime are about, e.g. one row of a table.
class Context {
 public:
  Context(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text_, sizeof text_, format, arguments);
    va_end(arguments);
    Harness().contexts.push_back(text_);
  }
  ~Context() { Harness().contexts.pop_back(); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  char text_[160];
};

inline void Fail(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline void Fail(const char* file, int line, const char* format, ...) {
  ++Harness().failuresInCase;
  std::printf("  %s:%d: ", file, line);
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::printf("\n");
  for (const char* context : Harness().contexts) std::printf("    in: %s\n", context);
}

inline int RunTestCases(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: %s PLUGIN-PATH\n", argv[0]);
    return 2;
  }
  Harness().pluginPath = argv[1];
  int passed = 0;
  int failed = 0;
  for (const Case& testCase : Harness().cases) {
    Harness().failuresInCase = 0;
    std::printf("[ RUN  ] %s\n", testCase.name);
    testCase.function();
    const bool ok = Harness().failuresInCase == 0;
    std::printf("[ %s ] %s\n", ok ? "  OK" : "FAIL", testCase.name);
    (ok ? passed : failed) += 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace tavik::wine_test

#define TEST_CASE(name)                                                                 \
  static void name();                                                                   \
  static const ::tavik::wine_test::Registrar name##Registrar(#name, &name);             \
  static void name()

#define CHECK(condition)                                                                \
  do {                                                                                  \
    if (!(condition)) ::tavik::wine_test::Fail(__FILE__, __LINE__, "CHECK(%s)", #condition); \
  } while (0)

// Integers of any kind, compared and printed as 64-bit numbers.
#define CHECK_EQUAL(expected, actual)                                                   \
  do {                                                                                  \
    const long long expectedValue = static_cast<long long>(expected);                   \
    const long long actualValue = static_cast<long long>(actual);                       \
    if (expectedValue != actualValue) {                                                 \
      ::tavik::wine_test::Fail(__FILE__, __LINE__, "%s is %lld (0x%llx), expected %s = %lld (0x%llx)", \
                               #actual, actualValue, actualValue, #expected, expectedValue, \
                               expectedValue);                                          \
    }                                                                                   \
  } while (0)

#define CHECK_TEXT(expected, actual)                                                    \
  do {                                                                                  \
    const std::string expectedText = (expected);                                        \
    const std::string actualText = (actual);                                            \
    if (expectedText != actualText) {                                                   \
      ::tavik::wine_test::Fail(__FILE__, __LINE__, "%s is \"%s\", expected \"%s\"", #actual, \
                               actualText.c_str(), expectedText.c_str());               \
    }                                                                                   \
  } while (0)
