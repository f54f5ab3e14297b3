// Where the build put the programs and folders the tests use. The values
// live in one file the build generates (build_paths.cpp in the build's
// tests folder), so that no other test file carries the build's absolute
// paths: the compiler cache then serves every other test file to a clone of
// the tree anywhere.
#pragma once

namespace varnex::test::build {
extern const char* const kSourceDir;       // the tree's top
extern const char* const kPeersDir;        // tests/peers in the tree
extern const char* const kTestDataDir;     // the tests' shared data folder
extern const char* const kProcessesDir;    // one folder per running test program
extern const char* const kTestOutputDir;   // screenshots and files a person may look at
extern const char* const kMkdemo;          // the demo tool
extern const char* const kPrtreceipt;      // the receipt tool
extern const char* const kFileHolder;      // peers started as child processes
extern const char* const kDiskWriter;
extern const char* const kInstancePeer;
extern const char* const kRegisterPeer;
extern const char* const kCommitPeer;
extern const char* const kSqliteReader;    // empty without SQLite's library
extern const char* const kManual;          // the operation manual the build sets
}  // namespace varnex::test::build

#define VARNEX_SOURCE_DIR (::varnex::test::build::kSourceDir)
#define VARNEX_PEERS_DIR (::varnex::test::build::kPeersDir)
#define VARNEX_TEST_DATA_DIR (::varnex::test::build::kTestDataDir)
#define VARNEX_TEST_PROCESSES_DIR (::varnex::test::build::kProcessesDir)
#define VARNEX_TEST_OUTPUT_DIR (::varnex::test::build::kTestOutputDir)
#define VARNEX_MKDEMO (::varnex::test::build::kMkdemo)
#define VARNEX_PRTRECEIPT (::varnex::test::build::kPrtreceipt)
#define VARNEX_FILE_HOLDER (::varnex::test::build::kFileHolder)
#define VARNEX_DISK_WRITER (::varnex::test::build::kDiskWriter)
#define VARNEX_INSTANCE_PEER (::varnex::test::build::kInstancePeer)
#define VARNEX_REGISTER_PEER (::varnex::test::build::kRegisterPeer)
#define VARNEX_COMMIT_PEER (::varnex::test::build::kCommitPeer)
#define VARNEX_SQLITE_READER (::varnex::test::build::kSqliteReader)
#define VARNEX_MANUAL (::varnex::test::build::kManual)
