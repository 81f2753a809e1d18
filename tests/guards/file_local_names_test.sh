#!/usr/bin/env bash
# The file-scope name check catches what it is for: each case writes two test files of one folder
# and the check must fail (or pass) on them.
set -euo pipefail
check="$(dirname "$0")/file_local_names.py"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

failures=0
expect() {  # expect pass|fail <first file's text> <second file's text>
  local want="$1"
  rm -rf "$tree/tests"
  mkdir -p "$tree/tests/unit/care"
  printf 'namespace {\n%s\n}  // namespace\n' "$2" >"$tree/tests/unit/care/a_test.cpp"
  printf 'namespace {\n%s\n}  // namespace\n' "$3" >"$tree/tests/unit/care/b_test.cpp"
  local got=pass
  python3 "$check" "$tree" >/dev/null || got=fail
  if [[ "$got" != "$want" ]]; then
    echo "expected $want, got $got: [$2] beside [$3]"
    failures=$((failures + 1))
  fi
}

# What g++ lets pass silently: a using-declaration beside an alias of another type, an overload.
expect fail 'using Sandbox = test_support::CloudSandbox;' 'using account_test::Sandbox;'
expect fail 'int helper(int n) { return n; }' 'long helper(long n) {'
expect fail 'std::string run_text(const Row& row,' 'using account_test::run_text;'
# What fails to compile, but only in the unit where the two files meet.
expect fail 'constexpr std::int64_t kNow = 1;' 'constexpr std::uint64_t kNow = 2;'
expect fail 'struct Case {' 'struct Case {'
expect fail 'class Box : public test_support::CloudSandbox {' 'template <typename T>
class Box {'
expect fail 'const std::vector<std::string> kLines{"a"};' 'const char* kLines[] = {"b"};'
expect fail '#define EXPECT_OK(x) EXPECT_TRUE(x)' '#define EXPECT_OK(x) ASSERT_TRUE(x)'
expect fail 'using namespace test_support;' 'int helper();'
# Declarations as clang-format wraps them: the return type on the line above the name, a template
# head (one line or several) above the declaration, a long type above its variable's name.
expect fail 'std::vector<std::string>
rows_of(int n) {' 'std::vector<std::string> rows_of(long n);'
expect fail 'template <typename T>
std::string
text_of(const T& value) {' 'std::string text_of(const Row& row) {'
expect fail 'template <typename Row,
          typename = std::enable_if_t<std::is_class_v<Row>>>
Row pick(const std::vector<Row>& rows) {' 'int pick(const std::vector<int>& rows) {'
expect fail 'const std::map<std::string, std::vector<std::string>>
    kLimits = {{"a", {"b"}}};' 'constexpr int kLimits = 2;'
expect fail 'static bool
    seen = false;' '[[maybe_unused]] int seen = 0;'
# One meaning under one name, and what stays inside its own file.
expect pass 'using fake_cloud::json;' 'using fake_cloud::json;'
expect pass 'using Json = nlohmann::json;' 'using Json =   ::nlohmann::json;'
expect pass 'using test_support::kNow;' 'using test_support::kNow;'
expect pass 'using namespace std::chrono_literals;' 'using namespace std::chrono_literals;'
expect pass 'void PrintTo(const Case& c, std::ostream* os) {' 'void PrintTo(const Row& r, std::ostream* os) {'
expect pass 'TEST(Care, Works) {' 'TEST(Care, StillWorks) {'
expect pass 'void check() {
  int kNow = 1;' 'void verify() {
  int kNow = 2;'
expect pass '// struct Case { in a comment' 'struct Case {'
expect pass 'const char* kText = R"(
struct Case {
)";' 'struct Case {'
expect pass 'bool operator==(const A&, const A&);' 'bool operator==(const B&, const B&);'
# Members, parameters and locals, however they are wrapped, belong to their class or function.
expect pass 'struct Row {
  std::string
      name;
  Row(std::string n = {}) : name{std::move(n)} {}
};' 'std::string name = "b";'
expect pass 'void check(const Options& options = {},
           int count = 2) {
  std::string
      name;
}' 'int count = 0;
std::string name;'

# The tree as it is.
python3 "$check" "$(dirname "$0")/../.." || failures=$((failures + 1))
exit $((failures > 0))
