// Replies of the remote file server as the client reads them: a scripted
// server on loopback answers one request of the client with the input's
// bytes and then closes the connection in order, so every frame length,
// count and size the client takes from the wire meets what really arrived.
//
// Input: the first byte chooses the request (modulo the table below); the
// rest is the server's answer (for the handshake, its greeting line). The
// search of a remote table (the record-file layer over the service) first
// gets the open of its table answered here, then the input.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/container/remote/connection.h"
#include "lib/store/tables/filedb_internal.h"
#include "lib/store/tables/remote_table.h"
#include "peers/file_service_peer.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"
#include "zemta/fileidx.h"
#include "zemta/filesearch.h"
#include "zemta/sockifs.h"

namespace {

using testing_support::FileServicePeer;

constexpr uint32_t kTable = 0x51;
const uint16_t kColumns[3] = {1, 2, 3};
constexpr uint8_t kRequests = 20;
constexpr uint8_t kTableSearch = 19;
constexpr const char* kMappedFolder = "/fuzz-remote-tables";

// The answers to the making of the remote table "Items" (one unsigned
// column "Code" of 4 bytes, five records) and to the open of its search.
void queueTableOpen(FileServicePeer& peer) {
  std::string definition(262, '\0');
  definition[0] = static_cast<char>(262 & 0xFF);
  definition[1] = static_cast<char>(262 >> 8);
  std::memcpy(&definition[2], "Code", 4);
  definition[258] = 4;  // size
  definition[260] = 2;  // unsigned
  const std::string column = FileServicePeer::u16(1) + FileServicePeer::u16(2) +
                             FileServicePeer::u16(static_cast<uint16_t>(definition.size())) + definition;
  peer.queue(FileServicePeer::frame(0x06, 0, kTable));                                    // 'A'
  peer.queue(FileServicePeer::frame(0x42, 0, kTable, FileServicePeer::u16(1) + column));  // 'q'
  peer.queue(FileServicePeer::frame(0x42, 0, kTable, FileServicePeer::u32(5) + FileServicePeer::u32(0)));  // 't'
  peer.queue(FileServicePeer::frame(0x06, 0, kTable));                                    // 'D'
  peer.queue(FileServicePeer::frame(0x06, 0, kTable));                                    // the search's 'A'
}

// A search on the table without its records ('s', then what else the input
// answers), as the register's views ask.
void searchTable() {
  ZemtaSetSockIfs(1);
  static const bool mapped = ZemtaAddSockIfsDir(kMappedFolder, "shop", 2) == 0;
  (void)mapped;
  const std::string path = std::string(kMappedFolder) + "/Items";
  FileDBHandle table = FileDBCreate(path.c_str(), 7, 8, 16, "Items", nullptr);
  if (table) {
    zemta::filedb::Table& t = *zemta::filedb::findTable(table);
    zemta::filedb::bindRemoteColumn(t, "Code", 0, 4, 2, 0);
    zemta::filedb::keepBoundColumns(t);
    // Index files of a record store are never made: any path serves.
    const std::string index = "/fuzz-remote-tables-index/Code.bxx";
    if (FileAddIndex(table, index.c_str(), 8, 2, 0, 4, 0, nullptr, nullptr, nullptr) == 0) {
      uint32_t from = 1, to = 9;
      FileRecList list{};
      FileIdxSear(table, 0, &from, &to, &list, 0, 0);
      FileDeleteRecList(&list);
    }
    FileDBDelete(table);
  }
  ZemtaSetSockIfs(0);
}

void freeItems(SockIfsCidItem* items) { std::free(items); }

void ask(uint8_t request) {
  char descriptor[360];
  char text[260];
  SockIfsCidItem* items = nullptr;
  SockIfsList list{};
  uint32_t words[2] = {};
  switch (request % kRequests) {
    case 0:
      SockBindWVSrv("VARNEX", "1.0");
      SockGetWVSrvVer(text, sizeof text);
      break;
    case 1: {
      static char buffer[9000];
      uint32_t got = 0;
      SockIfsRead(kTable, buffer, sizeof buffer, &got, 100, 0, 0);
      break;
    }
    case 2: SockIfsGetSize(kTable); break;
    case 3: SockIfsIsExist("ITEM.DBF", -1, descriptor); break;
    case 4: SockIfsDescriptor(kTable, descriptor); break;
    case 5:
      SockIfsGetCID(kTable, 0, &items, 1, 0, 0);
      freeItems(items);
      break;
    case 6:
      SockIfsRecRead(kTable, 1, 0, &items);
      freeItems(items);
      break;
    case 7: {
      const char low[4] = {}, high[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
      SockIfsIdxSear(kTable, 1, kColumns, 4, low, high, &list, 0, 0, 1);
      SockIfsIdxRemove(&list);
      break;
    }
    case 8:
      SockIfsIdxOrder(kTable, 2, kColumns, 0, &list, 1);
      SockIfsIdxRemove(&list);
      break;
    case 9: {
      SockIfsProgress progress{};
      SockIfsGetProgress(&progress);
      break;
    }
    case 10: SockIfsBackup(4); break;
    case 11: SockIfsGetName(1, 2, 3, 4, text, sizeof text, descriptor); break;
    case 12: SockIfsCreate("ITEM.DBF", -1, nullptr, 0x401, 0, 0); break;
    case 13: SockIfsTempIdxCreate(kTable, 2, kColumns, 0, words); break;
    case 14: {
      uint32_t found = 0;
      SockIfsEntry id{};
      SockIfsIdxEqu(kTable, 1, kColumns, "KEY1", 4, &found, &id);
      break;
    }
    case 15: SockIfsRecTotal(kTable); break;
    case 16: SockIfsGetSysFile(0, descriptor); break;
    case 17:
      SockIfsIdxRefSearByIdx(kTable, 0x52, 1, kColumns, kColumns + 1, 7, &list);
      SockIfsIdxRemove(&list);
      break;
    case kTableSearch: searchTable(); break;
    default: {
      const uint32_t other[2] = {0x61, 0};
      list.listId = 0x60;
      SockIfsIdxCombine(kTable, &list, other, 1);
      list.listId = 0;
      SockIfsIdxRemove(&list);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quietLibrary();
  static FileServicePeer* const peer = [] {
    zemta::remote::setReplyTimeout(200);  // a greeting cut short waits this long
    return new FileServicePeer();
  }();
  if (size == 0) return 0;
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool handshake = data[0] % kRequests == 0;
  peer->setGreeting(handshake ? answer : "#FFFFFFFF#SERVER=REDIVIDI;VER=1.2.3.4;\r\n");
  if (data[0] % kRequests == kTableSearch) queueTableOpen(*peer);
  if (!handshake) {
    FileServicePeer::Answer reply{answer};
    reply.closeAfter = true;
    peer->queue(reply);
  }
  if (SockConnect("127.0.0.1", peer->port()) != 0) return 0;
  ask(data[0]);
  SockDisconnect();
  return 0;
}
