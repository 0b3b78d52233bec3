// A decoded picture packed for views and frame sinks: its planes, which have strides of their
// own, copied one after another behind a header, chroma rounded up as libvpx and libyuv round it.
#pragma once

#include "PictureGeometry.h"
#include "VideoCodec.h"

#include <cstddef>

namespace avmedia {

enum class PackResult {
    Packed,
    Refused,  // a size past what the decoder accepts
    Overran,  // the copy wrote past the picture, into the buffer's guard: nothing of it is to be used
};

// Packs `decoded` into `out` behind `offset` bytes (left for the caller's header); `layout` gets
// its geometry. The guard of `out` is compared after the copy.
PackResult PackPicture(const I420Planes& decoded, size_t offset, picture::GuardedBuffer* out,
                       picture::I420Layout* layout);

}  // namespace avmedia
