// What the image readers of this module are handed besides a path: the pictures the caller holds
// under their paths (held_images.h, a capture searched before or instead of its file) and the decoded
// files its run keeps (reused_files.h, the templates a tracking run reads on every tick). Both belong
// to the caller and come with each read; without them a read decodes the file, unless it is one
// this process just wrote (recent_images.h).
#pragma once

namespace velto::matcher {

class HeldImages;
class ReuseDecodedFiles;

struct ImageSources {
  const HeldImages* held = nullptr;
  ReuseDecodedFiles* decoded = nullptr;
};

}  // namespace velto::matcher
