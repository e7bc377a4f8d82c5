/*
 * Tests the cache and views over the memory-mapped files of a search index. IndexFileCache builds
 * an IndexView over a docs file, a text file and a bucket directory. The view maps files on
 * request through file() and shares a mapping for as long as the file on disk is unchanged. After
 * a rename or a size change, a new view maps the new file while earlier mappings keep their old
 * bytes. A view keeps reading from the directory it was made on after that directory is swapped
 * out, and is_current reports when that has happened. MappedFile turns reads from a file truncated
 * under it into zeros and marks itself damaged, leaving other bus errors untouched.
 */
#include "data/mapped_index_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "temp_dir.h"

namespace mirta {
namespace {

using ::testing::ElementsAre;

// The returned view borrows the mapping and is valid only while the MappedFile is alive.
std::string_view text_of(const MappedFile& file) {
  return {reinterpret_cast<const char*>(file.bytes().data()), file.bytes().size()};
}

// An index laid out as an index build writes it: two files and a bucket directory.
struct IndexFixture {
  testing::TempDir tmp;
  std::string root = tmp.path() + "/index";

  IndexFixture() { populate(root, "docs-1", "text-1", "bin-1"); }

  // Creates the bucket directory first, so the three writes land in an existing tree.
  static void populate(const std::string& dir, const std::string& docs, const std::string& text,
                       const std::string& bin) {
    std::filesystem::create_directories(dir + "/buckets");
    write(dir + "/docs.bin", docs);
    write(dir + "/text.bin", text);
    write(dir + "/buckets/b000.bin", bin);
  }
  static void write(const std::string& path, const std::string& bytes) {
    // Truncates any existing file, so rewriting text.bin in place changes its size.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  IndexView view(IndexFileCache& cache) const {
    return cache.view(root + "/docs.bin", root + "/text.bin", root + "/buckets");
  }
  // On failure this records an expectation and returns an empty string, so a test keeps going and
  // reports every mismatch.
  std::string read(IndexView& view, const std::string& name) const {
    auto file = view.file(root + "/" + name);
    EXPECT_TRUE(file.ok()) << name;
    return file.ok() ? std::string(text_of(**file)) : std::string();
  }
};

TEST(IndexFileCache, UnchangedFilesKeepTheirMappingAcrossViews) {
  IndexFixture index;
  IndexFileCache cache;
  IndexView first = index.view(cache);
  auto a = first.file(index.root + "/docs.bin");
  ASSERT_TRUE(a.ok());
  IndexView second = index.view(cache);
  auto b = second.file(index.root + "/docs.bin");
  ASSERT_TRUE(b.ok());
  // The same MappedFile object is handed out, so an unchanged file is not mapped a second time.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(index.read(second, "buckets/b000.bin"), "bin-1");
}

TEST(IndexFileCache, FileReplacedByRenameIsSeenWhileTheOldStaysReadable) {
  IndexFixture index;
  IndexFileCache cache;
  IndexView before = index.view(cache);
  auto old_docs = before.file(index.root + "/docs.bin");
  ASSERT_TRUE(old_docs.ok());
  IndexFixture::write(index.root + "/docs.new", "docs-2, longer");
  ASSERT_EQ(std::rename((index.root + "/docs.new").c_str(), (index.root + "/docs.bin").c_str()), 0);

  IndexView after = index.view(cache);
  EXPECT_EQ(index.read(after, "docs.bin"), "docs-2, longer");
  // The earlier mapping still shows the replaced file's bytes after the rename.
  EXPECT_EQ(text_of(**old_docs), "docs-1");
  // A file rewritten in place with another size is mapped anew as well.
  IndexFixture::write(index.root + "/text.bin", "t");
  IndexView rewritten = index.view(cache);
  EXPECT_EQ(index.read(rewritten, "text.bin"), "t");
}

TEST(IndexFileCache, AViewStaysOnItsDirectoryWhenANewOneIsSwappedIn) {
  IndexFixture index;
  IndexFileCache cache;
  IndexView before = index.view(cache);
  EXPECT_EQ(index.read(before, "docs.bin"), "docs-1");
  EXPECT_TRUE(before.is_current());

  const std::string staged = index.tmp.path() + "/staged";
  IndexFixture::populate(staged, "docs-2", "text-2", "bin-2");
  // Moves the whole tree aside and puts a staged tree in its place, so every path under root now
  // names new files.
  ASSERT_EQ(std::rename(index.root.c_str(), (index.tmp.path() + "/old").c_str()), 0);
  ASSERT_EQ(std::rename(staged.c_str(), index.root.c_str()), 0);

  // Files the old view had not used yet still come from its own directory.
  EXPECT_EQ(index.read(before, "text.bin"), "text-1");
  EXPECT_EQ(index.read(before, "buckets/b000.bin"), "bin-1");
  // The view still reads its own files but reports that root has moved on.
  EXPECT_FALSE(before.is_current());
  IndexView after = index.view(cache);
  EXPECT_TRUE(after.is_current());
  EXPECT_EQ(index.read(after, "docs.bin"), "docs-2");
  EXPECT_EQ(index.read(after, "buckets/b000.bin"), "bin-2");
}

TEST(IndexFileCache, MissingFilesAndDirectoriesAreOsErrors) {
  testing::TempDir tmp;
  IndexFileCache cache;
  const std::string missing = tmp.path() + "/none";
  IndexView view = cache.view(missing + "/docs.bin", missing + "/text.bin", missing + "/buckets");
  auto file = view.file(missing + "/docs.bin");
  ASSERT_FALSE(file.ok());
  EXPECT_THAT(file.error().chain(), ElementsAre("No such file or directory (os error 2)"));
  EXPECT_FALSE(view.exists(missing + "/docs.bin"));

  IndexView dir_view = cache.view(tmp.path() + "/docs.bin", tmp.path() + "/text.bin", tmp.path());
  auto dir = dir_view.file(tmp.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_THAT(dir.error().chain(), ElementsAre("Is a directory (os error 21)"));
}

// Each case checks that relative() strips the deepest directory shared by all three paths. In the
// second case, docs and buckets lie under /a/b but text lies under /a, so /a/b/docs.bin becomes
// b/docs.bin. When absolute and relative paths are mixed, or all three are empty, nothing is
// shared and the path is returned unchanged. "d/.." is kept as written, so it is stripped as a
// shared prefix.
TEST(IndexView, PathsAreTakenRelativeToTheDeepestCommonDirectory) {
  IndexFileCache cache;
  const struct {
    std::string docs, text, buckets, file, relative;
  } cases[] = {
      {"/a/b/docs.bin", "/a/b/text.bin", "/a/b/buckets", "/a/b/buckets/x.bin", "buckets/x.bin"},
      {"/a/b/docs.bin", "/a/text.bin", "/a/b/buckets", "/a/b/docs.bin", "b/docs.bin"},
      {"a//b/docs.bin", "a/b/text.bin", "a/b/buckets/", "a/b/buckets//x.bin", "buckets//x.bin"},
      {"docs.bin", "text.bin", "buckets", "buckets/x.bin", "buckets/x.bin"},
      {"/abs/docs.bin", "text.bin", "buckets", "/abs/docs.bin", "/abs/docs.bin"},
      {"/docs.bin", "/x/text.bin", "/x/buckets", "/x/text.bin", "x/text.bin"},
      {"d/../docs.bin", "d/../text.bin", "d/../buckets", "d/../docs.bin", "docs.bin"},
      {"", "", "", "x.bin", "x.bin"},
  };
  for (const auto& c : cases) {
    IndexView view = cache.view(c.docs, c.text, c.buckets);
    EXPECT_EQ(view.relative(c.file), c.relative) << c.docs << " " << c.text << " " << c.buckets;
  }
}

TEST(MappedFile, FileCutShortWhileMappedReadsZerosAndIsMarked) {
  testing::TempDir tmp;
  const long page = ::sysconf(_SC_PAGESIZE);
  // Three pages of data, so a read two pages in lies beyond the one page kept after truncation.
  const std::string path = tmp.write("docs.bin", std::string(3 * page, 'x'));
  auto mapped = MappedFile::open(path);
  ASSERT_TRUE(mapped.ok());
  const MappedFile& file = **mapped;
  EXPECT_EQ(file.bytes()[0], std::byte{'x'});
  EXPECT_FALSE(file.damaged());

  ASSERT_EQ(::truncate(path.c_str(), page), 0);
  // Without the guard this read would end the process with a bus error.
  const volatile char* p = reinterpret_cast<const volatile char*>(file.bytes().data());
  const char lost = p[2 * page + 1];
  const char kept = p[0];
  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(file.damaged());
  EXPECT_EQ(kept, 'x');

  auto other = MappedFile::open(tmp.write("text.bin", "abc"));
  ASSERT_TRUE(other.ok());
  // The damaged mark belongs to each file, so the truncation does not show up on another mapping.
  EXPECT_FALSE((*other)->damaged());
}

// The handler that MappedFile installs covers only its own mappings, so a truncated mapping made
// directly with mmap still ends the process.
TEST(MappedFileDeathTest, BusErrorsOutsideIndexMappingsKeepTheirDefaultAction) {
  testing::TempDir tmp;
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::string path = tmp.write("other.bin", std::string(2 * page, 'x'));
  auto guarded = MappedFile::open(tmp.write("docs.bin", "abc"));  // installs the handler
  ASSERT_TRUE(guarded.ok());
  EXPECT_DEATH(
      {
        FILE* f = std::fopen(path.c_str(), "r");
        void* m = ::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, ::fileno(f), 0);
        if (f == nullptr || m == MAP_FAILED || ::truncate(path.c_str(), 0) != 0) return;
        std::printf("%d", static_cast<const volatile char*>(m)[page]);
      },
      "");
}

}  // namespace
}  // namespace mirta
