// The address library as its callers use it: loaded by path from the program
// folder, asked through its C export, unloaded again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace {

using RequestFn = bool (*)(std::string*, int*, int);

// base stays empty after a refusal, because the export writes to it only when it returns true.
struct Answer {
  bool ok = false;
  std::string base;
  std::string err;
};

// A null value removes the variable, while "" sets it to an empty text. The default flag of 1 asks
// for an address without a path; only flag 0 allows one.
Answer ask(const char* value, int flagValue = 1) {
  if (value == nullptr)
    ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
  else
    ::setenv("QLX_WEB_SERVICE_BASE_URL", value, 1);
  const char* bin = std::getenv("QLX_BIN_DIR");
  EXPECT_NE(bin, nullptr);
  const std::string path = std::string(bin ? bin : ".") + "/nodeprobe.so";
  // RTLD_NOW resolves all functions at load time, so a missing one fails here and not in the
  // middle of the call. RTLD_LOCAL keeps the library's symbols out of the global scope.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << ::dlerror();
  Answer answer;
  if (handle == nullptr) return answer;
  auto fn = reinterpret_cast<RequestFn>(::dlsym(handle, "request_locale_biz"));
  EXPECT_NE(fn, nullptr);
  if (fn != nullptr) {
    int flag = flagValue;
    // The capture encloses the call alone, so err holds just what the library printed.
    testing::internal::CaptureStderr();
    answer.ok = fn(&answer.base, &flag, 1);
    answer.err = testing::internal::GetCapturedStderr();
  }
  ::dlclose(handle);
  return answer;
}

TEST(NodeProbe, AnswersPlainHttpAddressesAndRefusesTheRest) {
  struct Case {
    const char* value;
    bool ok;
    const char* base;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {"https://services.example.org/", true, "https://services.example.org"},
      {"HTTP://host", true, "HTTP://host"},
      {"http://[::1]:9000", true, "http://[::1]:9000"},
      {"ftp://x/y", false, ""},
      {"http://host/path", false, ""},
      {"http://host?x=1", false, ""},
      {"http://host:0", false, ""},
      {"http://host:99999", false, ""},
      {"http://:80", false, ""},
      {"http://user@host", false, ""},
      {"host.example.org", false, ""},
  };
  for (const Case& c : cases) {
    const Answer a = ask(c.value);
    EXPECT_EQ(a.ok, c.ok) << c.value;
    EXPECT_EQ(a.base, c.base) << c.value;
    if (!c.ok) {
      // One line naming the value.
      EXPECT_NE(a.err.find(c.value), std::string::npos) << c.value;
      // The first newline must also be the last character. An empty err would pass this line, as
      // npos equals 0 - 1 in std::size_t, so the check for the value above is needed as well.
      EXPECT_EQ(a.err.find('\n'), a.err.size() - 1) << a.err;
    } else {
      EXPECT_TRUE(a.err.empty()) << a.err;
    }
  }
}

// The crash-report uploader asks with flag 0: its address may carry a path.
TEST(NodeProbe, FlagZeroKeepsAPathAndStillRefusesAQuery) {
  struct Case {
    const char* value;
    int flag;
    bool ok;
    const char* base;
  };
  const Case cases[] = {
      {"http://host/path", 0, true, "http://host/path"},
      {"https://host:8443/api/v2/", 0, true, "https://host:8443/api/v2"},
      {"http://127.0.0.1:9000", 0, true, "http://127.0.0.1:9000"},
      {"http://[::1]:9000/x", 0, true, "http://[::1]:9000/x"},
      {"http://host/path?x=1", 0, false, ""},
      {"http://host?x=1", 0, false, ""},
      {"http://host/a#frag", 0, false, ""},
      {"http://host/a b", 0, false, ""},
      {"http://host:99999/a", 0, false, ""},
      {"http:///a", 0, false, ""},
      {"http://host/path", 1, false, ""},
  };
  for (const Case& c : cases) {
    const Answer a = ask(c.value, c.flag);
    EXPECT_EQ(a.ok, c.ok) << c.value << " flag " << c.flag;
    EXPECT_EQ(a.base, c.base) << c.value << " flag " << c.flag;
    EXPECT_EQ(a.err.empty(), c.ok) << a.err;
  }
}

TEST(NodeProbe, NoAddressWithoutSettingAndNothingLogged) {
  // The cast gives both list elements the type const char*, which the loop needs to deduce the
  // list. Both values must end silently: an empty setting returns before anything is printed.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    // An unset variable falls back to the settings file; point it nowhere.
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    const Answer a = ask(value);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.base.empty());
    EXPECT_TRUE(a.err.empty()) << a.err;
  }
}

TEST(NodeProbe, ExportsOnlyTheLookup) {
  const std::string path = std::string(std::getenv("QLX_BIN_DIR")) + "/nodeprobe.so";
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(::dlsym(handle, "request_locale_biz"), nullptr);
  // The library calls productSetting itself, but the function must stay hidden. dlsym on a handle
  // also searches the library's dependencies, so none of those may export it either.
  EXPECT_EQ(::dlsym(handle, "_ZN2ql6common14productSettingERKNS0_14ProductSettingE"), nullptr);
  ::dlclose(handle);
}

}  // namespace
