// One fuzz input is a JPEG record: width and height (two bytes each, big
// endian), one byte choosing the channels and the decode scale, then the
// record's data. Whatever unpackJpegImage accepts must be a picture of the
// record's size at that scale.
#include <cstdint>
#include <iostream>

#include "zanthic/vision/imageUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool setUp = [] {
        std::cout.rdbuf(nullptr);  // the error line of every rejected input is noise here
        setMaxImagePixels(1 << 20);  // a megapixel: large pictures, quick runs
        return true;
    }();
    (void)setUp;
    if (size < 5) return 0;
    ImageRecord record{};
    record.width = (data[0] << 8) | data[1];
    record.height = (data[2] << 8) | data[3];
    record.nChannels = (data[4] & 1) ? 3 : 1;
    const int scale = 1 << ((data[4] >> 1) & 3);
    record.data.assign(data + 5, data + size);
    UnpackedImage image(&record, ImageEncoding::jpeg, scale);
    if (!image.image) return 0;
    if (image.image->width != (record.width + scale - 1) / scale ||
        image.image->height != (record.height + scale - 1) / scale ||
        image.image->nChannels != record.nChannels)
        __builtin_trap();
    return 0;
}
