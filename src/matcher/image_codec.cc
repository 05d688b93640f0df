// OpenCV's codec library brings its own dependencies with it (GDAL, GDCM, Poppler, HDF5, OpenEXR and
// more: some 150 libraries), which took about 30 MB of the program's memory from its start although
// only template files and cuts need a codec. The program does not link it: it is opened the first
// time a file is decoded or encoded, and its two functions are looked up by their (C++) symbol
// names, which are fixed for the library's soname.
#include "matcher/image_codec.h"

#include <dlfcn.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace velto::matcher {
namespace {

using Decode = cv::Mat (*)(cv::InputArray, int);
using Encode = bool (*)(const cv::String&, cv::InputArray, std::vector<uchar>&, const std::vector<int>&);
// The types match the header's declarations (checked in unevaluated operands: no link to the library).
static_assert(sizeof(static_cast<Decode>(&cv::imdecode)) == sizeof(Decode));
static_assert(sizeof(static_cast<Encode>(&cv::imencode)) == sizeof(Encode));

struct Codecs {
  Decode decode = nullptr;
  Encode encode = nullptr;
  std::string error;
};

const Codecs& codecs() {
  static const Codecs loaded = [] {
    Codecs found;
    void* library = dlopen(VELTO_IMGCODECS_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* cause = dlerror();
      found.error = "cannot load the image codecs: " + std::string(cause ? cause : VELTO_IMGCODECS_SONAME);
      return found;
    }
    // cv::imdecode(InputArray, int) and cv::imencode(const String&, InputArray, std::vector<uchar>&,
    // const std::vector<int>&).
    found.decode = reinterpret_cast<Decode>(dlsym(library, "_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
    found.encode = reinterpret_cast<Encode>(dlsym(
        library,
        "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_"
        "IiSaIiEE"));
    if (found.decode == nullptr || found.encode == nullptr) {
      found.error = "the image codecs in " + std::string(VELTO_IMGCODECS_SONAME) + " lack imdecode or imencode";
    }
    return found;
  }();
  return loaded;
}

}  // namespace

std::expected<cv::Mat, std::string> decode_image(const cv::Mat& encoded) {
  const Codecs& library = codecs();
  if (!library.error.empty()) return std::unexpected(library.error);
  return library.decode(encoded, cv::IMREAD_UNCHANGED);
}

std::expected<bool, std::string> encode_png(const cv::Mat& picture, std::vector<unsigned char>& png) {
  const Codecs& library = codecs();
  if (!library.error.empty()) return std::unexpected(library.error);
  return library.encode(".png", picture, png, {});
}

}  // namespace velto::matcher
