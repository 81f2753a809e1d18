#include "cloud/purchase.h"

#include <gtest/gtest.h>

namespace {

// The IPC answer of a paid order for a response: the written outcome or the error text.
std::string answer_of(long status, std::string body) {
  net::Response r;
  r.status = status;
  r.body = std::move(body);
  auto written = cloud::write_purchase_outcome(cloud::read_purchase_outcome(r));
  return written ? base::dump_compact(*written) : "error: " + written.error();
}

std::string refused(const std::string& detail) {
  return R"({"ok":false,"insufficient_balance":true,"detail":)" +
         base::dump_compact(base::Json(detail)) + R"(,"data":null})";
}

TEST(PurchaseOutcome, ReadsRefusalsPlacedOrdersAndOtherStatuses) {
  struct Case {
    long status;
    std::string body;
    std::string answer;
  } cases[] = {
      {402, R"({"detail":"额度不足"})", refused("额度不足")},
      {402, R"({"detail":17})", refused("17")},
      {402, R"({"detail":null})", refused("null")},
      {402, R"({"detail":{"b":1,"a":[true]}})", refused(R"({"a":[true],"b":1})")},
      // Escapes stay as the writer writes them; every quote at both ends goes.
      {402, R"({"detail":"say \"hi\""})", refused(R"(say \"hi\)")},
      {402, R"({"detail":"a\nb"})", refused(R"(a\nb)")},
      {402, R"({"detail":""})", refused("")},
      // Without a usable detail.
      {402, "", refused("余额不足，请先充值")},
      {402, "<html>", refused("余额不足，请先充值")},
      {402, R"(["detail"])", refused("余额不足，请先充值")},
      {402, R"({"reason":"x"})", refused("余额不足，请先充值")},
      // Placed: data is the answer written again, members sorted.
      {200, R"({"order_id":"o1","amount":30,"b":{"z":1,"a":2}})",
       R"({"ok":true,"insufficient_balance":false,"detail":"","data":{"amount":30,"b":{"a":2,"z":1},"order_id":"o1"}})"},
      {201, "[1,2]", R"({"ok":true,"insufficient_balance":false,"detail":"","data":[1,2]})"},
      {200, "null", R"({"ok":true,"insufficient_balance":false,"detail":"","data":null})"},
      {200, "", "error: error decoding response body"},
      {200, "not json", "error: error decoding response body"},
      // Every other status.
      {300, "", "error: 服务端错误 300 Multiple Choices"},
      {400, R"({"detail":"bad tier"})", "error: bad tier（400 Bad Request）"},
      {401, "", "error: 服务端错误 401 Unauthorized"},
      {500, "oops", "error: 服务端错误 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(answer_of(c.status, c.body), c.answer);
  }
}

}  // namespace
