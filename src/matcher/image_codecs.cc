// OpenCV's codecs library brings in a large tree of its own (GDAL, GDCM, HEIF, ... about 85 more
// shared libraries on Debian 12). Linked into the program, the dynamic loader spends 90-100 ms
// relocating them before main runs, on the path to the first window, and they add about 30 MB to
// the program's proportional set size. Only template capture and matching read or write image
// files, so the library is opened the first time one of them does. Delete if the codecs come
// without that tree (or the program stops using them).
#include "matcher/image_codecs.h"

#include <dlfcn.h>

#include <mutex>

namespace velto::matcher {
namespace {

// The two entry points, by their mangled names in the library built with the same compiler ABI as
// the program (the names are those of the declarations in <opencv2/imgcodecs.hpp>).
using Decode = cv::Mat (*)(const cv::_InputArray&, int);
using Encode = bool (*)(const cv::String&, const cv::_InputArray&, std::vector<uchar>&, const std::vector<int>&);
constexpr const char* kDecodeSymbol = "_ZN2cv8imdecodeERKNS_11_InputArrayEi";
constexpr const char* kEncodeSymbol =
    "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE";

struct Codecs {
  Decode decode = nullptr;
  Encode encode = nullptr;
  std::string error;
};

const Codecs& codecs() {
  static const Codecs loaded = [] {
    Codecs found;
    // Never closed: the codecs serve until the process ends.
    void* library = dlopen(VELTO_IMGCODECS_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = dlerror();
      found.error = std::string("cannot load ") + VELTO_IMGCODECS_SONAME + ": " + (reason ? reason : "unknown error");
      return found;
    }
    found.decode = reinterpret_cast<Decode>(dlsym(library, kDecodeSymbol));
    found.encode = reinterpret_cast<Encode>(dlsym(library, kEncodeSymbol));
    if (found.decode == nullptr || found.encode == nullptr) {
      found.error = std::string(VELTO_IMGCODECS_SONAME) + " lacks imdecode or imencode";
    }
    return found;
  }();
  return loaded;
}

const Codecs& loaded_codecs() {
  const Codecs& found = codecs();
  if (!found.error.empty()) CV_Error(cv::Error::StsError, found.error);
  return found;
}

}  // namespace

cv::Mat decode_image(const cv::Mat& encoded, int flags) { return loaded_codecs().decode(encoded, flags); }

bool encode_png(const cv::Mat& image, std::vector<unsigned char>& png) {
  return loaded_codecs().encode(".png", image, png, std::vector<int>());
}

}  // namespace velto::matcher
