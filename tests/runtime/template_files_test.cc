/*
 * Checks how a template reference becomes a list of image files. Some tests take only the first
 * step, from a reference and an optional root folder to candidate paths in order. Others run the
 * whole resolution against a scripted world, where the dpi decides whether a scaled copy joins the
 * template in the result. Those copies go to the world's scaled folder, so a test that needs its
 * own template writes it before it resolves.
 */
#include "runtime/template_files.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "matcher/open_image.h"
#include "config/template_store.h"
#include "runtime/run_environment.h"
#include "runtime_fixture.h"
#include "screen/png_writer.h"

namespace velto::runtime {
namespace {

namespace fs = std::filesystem;

// Fills all four channels, alpha included, with one shade, so a decoded pixel's first byte tells
// which version of a picture was read. The cast comes before the multiplication so that the byte
// count is computed in size_t, not in 32 bits. The ASSERT returns from this helper only; the
// calling test carries on.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, shade);
  auto png = screen::encode_png(rgba, w, h);
  ASSERT_TRUE(png);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// A run looks for templates in the folder set at start-up and never creates it.
TEST(TemplateCandidatesTest, TheSystemsTemplateFolderIsReadNotMade) {
  velto::testing::TempDir dir;
  const auto templates = dir / "data" / "templates";
  ASSERT_TRUE(config::template_store::set_template_root(templates));
  const RunEnvironment env = system_environment({});
  EXPECT_EQ(env.template_root(), templates);
  EXPECT_FALSE(resolve_template_files(env, "templates/tpl_a.png"));
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST(TemplateCandidatesTest, PlacesInOrder) {
  const fs::path root = "/data/templates";
  EXPECT_EQ(template_candidates("logo", root),
            (std::vector<fs::path>{"./templates/logo.png", "../templates/logo.png", "native/templates/logo.png",
                                   "/data/templates/logo.png"}));
  EXPECT_EQ(template_candidates("logo.png", root), (std::vector<fs::path>{"logo.png"}));
  EXPECT_EQ(template_candidates("templates\\tpl_a.png", root),
            (std::vector<fs::path>{"templates\\tpl_a.png", "/data/templates/tpl_a.png"}));
  EXPECT_EQ(template_candidates("templates/x.png", std::nullopt), (std::vector<fs::path>{"templates/x.png"}));
  EXPECT_EQ(template_candidates("png", std::nullopt).back(), "native/templates/png.png");
}

TEST(TemplateCandidatesTest, TheTemplateFolderIsNotLeftThroughItsName) {
  const fs::path root = "/data/templates";
  struct Case {
    const char* reference;
    std::vector<fs::path> candidates;
  } cases[] = {
      {"templates/../x.png", {"templates/../x.png"}},
      {"templates/a/../../x.png", {"templates/a/../../x.png"}},
      {"templates/../templates/x.png", {"templates/../templates/x.png"}},
      {"templates//etc/x.png", {"templates//etc/x.png"}},
      // Inside the folder after all: kept.
      {"templates/sub/../x.png", {"templates/sub/../x.png", "/data/templates/x.png"}},
      {"templates/sub/x.png", {"templates/sub/x.png", "/data/templates/sub/x.png"}},
  };
  // The first four cases keep only the path as written. Joining "/etc/x.png", the rest of
  // "templates//etc/x.png", to the root would yield /etc/x.png, since an absolute right side
  // replaces the left in std::filesystem.
  for (const auto& c : cases) EXPECT_EQ(template_candidates(c.reference, root), c.candidates) << c.reference;
}

TEST(TemplateFilesTest, ScaleTextAndFactor) {
  // 120 / 96 = 1.25, written with an underscore for the point and two decimals; a dpi of 0 counts
  // as factor 1.
  EXPECT_EQ(scale_text(dpi_factor(120)), "1_25");
  EXPECT_EQ(scale_text(0.75f), "0_75");
  EXPECT_EQ(scale_text(2.0f), "2_00");
  EXPECT_EQ(dpi_factor(0), 1.0f);
}

TEST(TemplateFilesTest, AtNinetySixDpiNothingIsCopied) {
  testing::ScriptedWorld world;
  auto files = resolve_template_files(world.environment(), "a");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<fs::path>{world.templates.path() / "a.png"}));
  EXPECT_FALSE(fs::exists(world.scaled_dir));
  EXPECT_EQ(resolve_template_files(world.environment(), "missing").error().text, "TEMPLATE_NOT_FOUND");
}

TEST(TemplateFilesTest, ScaledCopiesFollowTheTemplatesContent) {
  testing::ScriptedWorld world;
  world.dpi = 120;
  write_png(world.templates.path() / "logo.png", 30, 20, 90);
  auto env = world.environment();
  auto first = resolve_template_files(env, "logo");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  const fs::path copy = (*first)[1];
  EXPECT_EQ(copy.parent_path(), world.scaled_dir);
  EXPECT_TRUE(copy.filename().string().starts_with("logo_"));
  EXPECT_TRUE(copy.filename().string().ends_with("_scale_1_25.png"));
  auto image = matcher::decode_image_rgba(copy);
  ASSERT_TRUE(image);
  // 30 x 1.25 = 37.5 becomes 38, and 20 x 1.25 = 25 stays exact.
  EXPECT_EQ(image->width, 38u);
  EXPECT_EQ(image->height, 25u);
  struct stat info {};
  ASSERT_EQ(::stat(world.scaled_dir.c_str(), &info), 0);
  // The mask drops the file type bits; what is left must be owner-only access.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The same content finds the same copy; changed content never gets the old one.
  EXPECT_EQ((*resolve_template_files(env, "logo"))[1], copy);
  // Same path and size, only the shade differs, so a copy's name has to depend on the template's
  // content.
  write_png(world.templates.path() / "logo.png", 30, 20, 200);
  auto changed = resolve_template_files(env, "logo");
  ASSERT_TRUE(changed && changed->size() == 2u);
  EXPECT_NE((*changed)[1], copy);
  EXPECT_EQ(matcher::decode_image_rgba((*changed)[1])->pixels[0], 200);
}

TEST(TemplateFilesTest, ACopyThatCannotBeMadeLeavesTheTemplate) {
  testing::ScriptedWorld world;
  world.dpi = 144;
  // A file where the cache folder belongs: the folder cannot be made.
  std::ofstream(world.scaled_dir) << "in the way";
  auto files = resolve_template_files(world.environment(), "a");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<fs::path>{world.templates.path() / "a.png"}));
}

}  // namespace
}  // namespace velto::runtime
