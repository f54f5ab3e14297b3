#include "support/refused_writes.h"

#include "platform/base/file_hooks.h"

namespace varnex_test {
namespace {

struct Refusal {
  uint32_t error = 0;
  std::string pathPart;
  int32_t first = 0, count = -1;
  int32_t seen = 0, refused = 0;
};
Refusal g_refusal;

uint32_t refuse(const std::string& path, uint32_t) {
  if (!g_refusal.pathPart.empty() && path.find(g_refusal.pathPart) == std::string::npos) return 0;
  const int32_t n = g_refusal.seen++;
  if (n < g_refusal.first || (g_refusal.count >= 0 && n >= g_refusal.first + g_refusal.count)) return 0;
  ++g_refusal.refused;
  return g_refusal.error;
}

}  // namespace

RefusedWrites::RefusedWrites(uint32_t error, std::string pathPart, int32_t first, int32_t count) {
  g_refusal = Refusal{error, std::move(pathPart), first, count};
  platform::setWriteRefuser(refuse);
}

RefusedWrites::~RefusedWrites() { platform::setWriteRefuser(nullptr); }

int32_t RefusedWrites::Seen() const { return g_refusal.seen; }
int32_t RefusedWrites::Refused() const { return g_refusal.refused; }

}  // namespace varnex_test
