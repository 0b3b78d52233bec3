/*
 * Checks a decoded picture's size and planes, copies it without row padding into a guarded buffer,
 * and reports whether the guard survived.
 */
#include "PackedPicture.h"

#include <libyuv.h>

namespace avmedia {

PackResult PackPicture(const I420Planes& decoded, size_t offset, picture::GuardedBuffer* out,
                       picture::I420Layout* layout)
{
    *layout = picture::I420LayoutOf(decoded.width, decoded.height, picture::kMaxDecodedWidth,
                                    picture::kMaxDecodedHeight);
    // Tested before Resize, so a refused picture leaves `out` untouched, though `layout` is
    // already overwritten.
    if (!layout->Valid() || !decoded.y || !decoded.u || !decoded.v) return PackResult::Refused;
    uint8_t* packed = out->Resize(offset, layout->Bytes());
    // The destination strides are the plane widths, which drops the decoder's padding.
    libyuv::I420Copy(decoded.y, decoded.strideY, decoded.u, decoded.strideU, decoded.v, decoded.strideV, packed,
                     layout->width, layout->U(packed), layout->chromaWidth, layout->V(packed), layout->chromaWidth,
                     layout->width, layout->height);
    return out->Intact() ? PackResult::Packed : PackResult::Overran;
}

}  // namespace avmedia
