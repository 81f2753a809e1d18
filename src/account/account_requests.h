// Account-token requests: every account-scoped cloud call goes through these, with one
// renewal of the account token and one retry after HTTP 401 (TokenKind::Account of
// cloud::request). Any thread; blocking.
#pragma once
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "cloud/request.h"
#include "net/http.h"

namespace account {

inline constexpr std::string_view kSelfServiceTarget = cloud::kSelfServiceTarget;

// `path` begins with "/" (possibly with a query) and is appended to api_base unchanged.
// Each gives the answer whatever its status except a second 401, or an error text.
base::Result<net::Response> get_account_authed(std::string_view hardware_id, std::string_view path);
base::Result<net::Response> post_json_account_authed(std::string_view hardware_id,
                                                     std::string_view path,
                                                     const base::OJson& body);
base::Result<net::Response> put_json_account_authed(std::string_view hardware_id,
                                                    std::string_view path, const base::OJson& body);
base::Result<net::Response> patch_json_account_authed(std::string_view hardware_id,
                                                      std::string_view path,
                                                      const base::OJson& body);
base::Result<net::Response> delete_account_authed(std::string_view hardware_id,
                                                  std::string_view path);

}  // namespace account
