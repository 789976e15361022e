// The open-carts ZIP, written to a file and read back by tools we did not write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "imaging/make_images.h"
#include "orders/open_carts_zip.h"
#include "support/order_line.h"
#include "support/status_matchers.h"

namespace brl::orders {
namespace {

namespace fs = std::filesystem;
using namespace brl::testimg;

// Runs a command and returns its output and error text together, so a failed tool explains itself
// in the test's message. If the command cannot be started, code is left untouched, which is why
// callers set it to -1 first. Arguments are not quoted here, so paths put into cmd must hold no
// blanks.
std::string Shell(const std::string& cmd, int* code = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = ::pclose(p);
  if (code) *code = WEXITSTATUS(st);
  return out;
}

using brl::testing::OrderLine;

// Each test writes originals under images, builds an archive from carts with Build, and then has
// python3 or unzip read the file.
class OpenCartsZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = dirTmp.path();
    fs::create_directories(dir / "images" / "S1");
    fs::create_directories(dir / "images" / "S2");
    // The sources in the carts, such as S1/a.jpg, are paths below this folder.
    event.ImagesLocation = (dir / "images").string();
  }

  // Builds the archive into a file; the export's own result.
  Status Build(const std::vector<models::OrderData>& carts) {
    zip = (dir / "out.zip").string();
    // The stream is closed when Build returns, so the archive may be read only after that.
    std::ofstream f(zip, std::ios::binary);
    // The 2000 bounds the longer side: a photo of 3000x2000 comes out as 2000x1333, while one of
    // 400x300 keeps its size.
    return BuildOpenCartsZip(
        [&f](std::string_view b) -> Status {
          f.write(b.data(), static_cast<std::streamsize>(b.size()));
          return f ? Ok() : Fail(Error("short write"));
        },
        carts, event, 2000);
  }
  // One line per entry: "name|method|utf8flag|width|height|format".
  std::string Describe() {
    // Bit 11 of a ZIP entry's flags marks its name as UTF-8. Reading an entry also checks its CRC,
    // and a failure puts a Python traceback into the returned text, so the caller's comparison
    // fails.
    const std::string py =
        "import sys,zipfile,io\n"
        "from PIL import Image\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "  im=Image.open(io.BytesIO(z.read(i)))\n"
        "  print('%s|%d|%d|%d|%d|%s|%s'%(i.filename,i.compress_type,(i.flag_bits>>11)&1,im.size[0],im.size[1],"
        "im.format,i.date_time))\n";
    // The unnamed stream closes at the end of this statement, so the script is whole on disk
    // before python3 starts.
    std::ofstream(dir / "describe.py") << py;
    return Shell("/usr/bin/python3 " + (dir / "describe.py").string() + " " + zip);
  }

  brl::testing::TempDir dirTmp{"zip"};
  fs::path dir;
  models::Event event;
  std::string zip;
};

TEST_F(OpenCartsZipTest, EntriesNamesSizesAndFlags) {
  WriteFile((dir / "images/S1/a.jpg").string(), JPEG(3000, 2000, Solid(200, 40, 40)));
  WriteFile((dir / "images/S1/b.png").string(), PNG(400, 300, Solid(10, 200, 10), false));
  WriteFile((dir / "images/S2/c.jpg").string(), JPEG(800, 600, Solid(10, 10, 200)));
  // Begins like a JPEG but holds no picture. It is left out of the archive, and the export still
  // succeeds.
  WriteFile((dir / "images/S2/broken.jpg").string(), Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x01});

  models::OrderData smith;
  smith.Name = "Smith";
  smith.Number = "Smith-1700000000000";
  smith.Items = {OrderLine("S1/a.jpg"), OrderLine("S1/b.png"), OrderLine("S2/broken.jpg")};
  models::OrderData zoe;
  zoe.Name = "Zoë";
  zoe.Number = "Zoë-1700000000001";
  zoe.Items = {OrderLine("S2/c.jpg")};
  models::OrderData round;  // whole sessions only: no entries, no folder
  round.Name = "Round";
  round.Number = "Round-1";
  round.Items = {OrderLine("S1", "Buy Your Round")};

  BRL_ASSERT_OK(Build({smith, round, zoe}));
  int code = -1;
  std::string test = Shell("unzip -t " + zip, &code);
  EXPECT_EQ(code, 0) << test;

  const std::string got = Describe();
  // Method 8 is deflate. The PNG is written as a JPEG though its entry keeps the name b.png. The
  // fixed time, the earliest a ZIP can hold, keeps the bytes the same from run to run.
  EXPECT_EQ(got,
            // ASCII names need no UTF-8 flag; a name with "ë" carries it.
            "Smith Smith-1700000000000/a.jpg|8|0|2000|1333|JPEG|(1980, 1, 1, 0, 0, 0)\n"
            "Smith Smith-1700000000000/b.png|8|0|400|300|JPEG|(1980, 1, 1, 0, 0, 0)\n"
            "Zoë Zoë-1700000000001/c.jpg|8|1|800|600|JPEG|(1980, 1, 1, 0, 0, 0)\n");
}

// A cart's name and a photo's file name with what Windows refuses give
// entries an exFAT stick takes; the cart's own name is not changed.
TEST_F(OpenCartsZipTest, EntryNamesArePortable) {
  // The original really has the odd name on disk, so the photo must be looked up by that name and
  // only the entry renamed.
  WriteFile((dir / "images/S1/odd:name?.jpg").string(), JPEG(300, 200, Solid(200, 40, 40)));
  models::OrderData odd;
  odd.Name = "Ann: \"best\" <1>|";
  odd.Number = "Ann-1700000000000.";
  odd.Items = {OrderLine("S1/odd:name?.jpg")};
  BRL_ASSERT_OK(Build({odd}));
  EXPECT_EQ(odd.Name, "Ann: \"best\" <1>|");
  const std::string got = Describe();
  // Colon, quotes, angle brackets, bar and question mark each become an underscore, and so does
  // the dot that ends the folder's name.
  EXPECT_EQ(got, "Ann_ _best_ _1__ Ann-1700000000000_/odd_name_.jpg|8|0|300|200|JPEG|(1980, 1, 1, 0, 0, 0)\n");
}

TEST_F(OpenCartsZipTest, NoCartsGiveAnEmptyArchive) {
  BRL_ASSERT_OK(Build({}));
  int code = -1;
  // ZipFile raises on a file without an end record, so exit code 0 shows that an export of nothing
  // is still a proper archive.
  std::string out = Shell(
      "/usr/bin/python3 -c \"import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\" " + zip, &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "0\n");
}

TEST_F(OpenCartsZipTest, AFailedClientWriteEndsTheExport) {
  for (int i = 0; i < 6; ++i)
    WriteFile((dir / ("images/S1/p" + std::to_string(i) + ".jpg")).string(), JPEG(640, 480, Solid(90, 90, 90)));
  models::OrderData cart;
  cart.Name = "A";
  cart.Number = "A-1";
  for (int i = 0; i < 6; ++i) cart.Items.push_back(OrderLine("S1/p" + std::to_string(i) + ".jpg"));
  size_t calls = 0;
  // The sink refuses its first call. With six photos to send, at most two calls show that the
  // export gives up instead of working through the rest.
  Status st = BuildOpenCartsZip(
      [&calls](std::string_view) -> Status {
        ++calls;
        return Fail(Error("client went away"));
      },
      {cart}, event, 2000);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("client went away"), std::string::npos) << st.error().message();
  EXPECT_LE(calls, 2u);
}

// The worker count changes only the speed: photos finishing out of order
// (large ones beside small ones) still go out in cart order, byte for byte.
TEST_F(OpenCartsZipTest, AnyWorkerCountWritesTheSameArchive) {
  models::OrderData cart;
  cart.Name = "W";
  cart.Number = "W-1";
  for (int i = 0; i < 9; ++i) {
    // Photos 0, 3 and 6 are large and slow to prepare, so with several workers the small ones
    // beside them can finish first.
    const int side = i % 3 == 0 ? 2400 : 200;
    // The red value runs from 0 to 160 in steps of 20, so two photos of the same size that changed
    // places would change the bytes.
    WriteFile((dir / ("images/S1/w" + std::to_string(i) + ".jpg")).string(),
              JPEG(side, side * 2 / 3, Solid(uint8_t(20 * i), 90, 90)));
    cart.Items.push_back(OrderLine("S1/w" + std::to_string(i) + ".jpg"));
  }
  std::string first;
  // One worker gives the reference, and 20 is more than the nine photos there are.
  for (size_t workers : {1u, 3u, 8u, 20u}) {
    std::string bytes;
    ASSERT_TRUE(BuildOpenCartsZip(
        [&bytes](std::string_view b) -> Status {
          bytes.append(b);
          return Ok();
        },
        {cart}, event, 2000, workers));
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << workers << " workers";
  }
  std::ofstream((dir / "w.zip").string(), std::ios::binary) << first;
  int code = -1;
  std::string listing = Shell("unzip -l " + (dir / "w.zip").string(), &code);
  EXPECT_EQ(code, 0) << listing;
  EXPECT_NE(listing.find("9 files"), std::string::npos) << listing;
  EXPECT_LT(listing.find("W W-1/w0.jpg"), listing.find("W W-1/w8.jpg")) << listing;
}

// The name takes its date from the process's time zone, so TZ is set and tzset makes the C library
// read it. The setting holds for the whole process and is therefore removed at the end.
TEST(OpenCartsZipName, LocalDate) {
  ::setenv("TZ", "Pacific/Auckland", 1);
  ::tzset();
  // 2026-03-07 23:30 UTC is already the 8th in Auckland.
  EXPECT_EQ(OpenCartsZipName(1772926200), "remarketing-export-2026-03-08.zip");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace brl::orders
