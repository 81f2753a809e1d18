/*
 * Defines each authed account request as a function that ignores its arguments, sends nothing and
 * fails with the text "stub". This covers GET, DELETE, and both the Json and OJson overloads of
 * POST, PUT and PATCH.
 */
#include "account/account_requests.h"
namespace account {
base::Result<net::Response> get_account_authed(std::string_view, std::string_view) { return base::fail("stub"); }
base::Result<net::Response> post_json_account_authed(std::string_view, std::string_view, const base::Json&) { return base::fail("stub"); }
base::Result<net::Response> post_json_account_authed(std::string_view, std::string_view, const base::OJson&) { return base::fail("stub"); }
base::Result<net::Response> put_json_account_authed(std::string_view, std::string_view, const base::Json&) { return base::fail("stub"); }
base::Result<net::Response> put_json_account_authed(std::string_view, std::string_view, const base::OJson&) { return base::fail("stub"); }
base::Result<net::Response> patch_json_account_authed(std::string_view, std::string_view, const base::Json&) { return base::fail("stub"); }
base::Result<net::Response> patch_json_account_authed(std::string_view, std::string_view, const base::OJson&) { return base::fail("stub"); }
base::Result<net::Response> delete_account_authed(std::string_view, std::string_view) { return base::fail("stub"); }
}  // namespace account
