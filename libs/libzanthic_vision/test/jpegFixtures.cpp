/*
 * Writes a cv::Mat as a JPEG stream through libjpeg directly, so that the caller can choose the
 * coding and, for progressiveScans, the number of scans. An error raised while compressing jumps
 * back into libjpegStream, which releases the compressor and throws.
 */
#include "jpegFixtures.h"

#include <csetjmp>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace zanthic {
namespace testing {
namespace {

// libjpeg's errors come back here by longjmp: no exception crosses its C code.
struct Errors {
    // Must stay the first member: fail casts libjpeg's pointer to it back to the whole Errors.
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->back, 1);
}

// scans scans: the DC coefficients of every component first, then each AC
// coefficient of each component in a scan of its own at half precision, then
// the same again refining them.
std::vector<jpeg_scan_info> manyScans(int components, int scans) {
    std::vector<jpeg_scan_info> script;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) dc.component_index[c] = c;
    script.push_back(dc);
    for (int refine = 0; refine < 2; ++refine)
        for (int k = 1; k < 64; ++k)
            for (int c = 0; c < components; ++c) {
                // Tested before each AC scan, so the DC scan is present even for scans below 1.
                // With 3 components, scans = 5 gives DC, coefficient 1 of components 0, 1 and 2,
                // then coefficient 2 of component 0. The script cannot pass 1 + 2 x 63 x 3 = 379
                // scans.
                if (static_cast<int>(script.size()) >= scans) return script;
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = c;
                ac.Ss = ac.Se = k;
                // The first pass (Ah 0, Al 1) leaves out the lowest bit; the second (Ah 1, Al 0)
                // supplies it.
                ac.Ah = refine;
                ac.Al = 1 - refine;
                script.push_back(ac);
            }
    return script;
}

}  // namespace

std::vector<unsigned char> libjpegStream(const cv::Mat& image, int quality, JpegKind kind,
                                         int scans) {
    jpeg_compress_struct cinfo{};
    Errors errors{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = fail;
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Built before setjmp, so that a longjmp does not skip its destructor. It must outlive the
    // compression, which reads it through scan_info.
    std::vector<jpeg_scan_info> script = manyScans(image.channels(), scans);
    if (setjmp(errors.back) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        throw std::runtime_error("libjpeg could not write the fixture");
    }
    {
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = static_cast<JDIMENSION>(image.cols);
        cinfo.image_height = static_cast<JDIMENSION>(image.rows);
        cinfo.input_components = image.channels();
        cinfo.in_color_space = image.channels() == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
        // Needs in_color_space to be set, and resets the quality tables, scan script and
        // arithmetic choice, so those follow it.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        if (kind == JpegKind::progressive) jpeg_simple_progression(&cinfo);
        if (kind == JpegKind::progressiveScans) {
            cinfo.scan_info = script.data();
            cinfo.num_scans = static_cast<int>(script.size());
        }
        if (kind == JpegKind::arithmetic) cinfo.arith_code = TRUE;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(image.ptr<unsigned char>(
                static_cast<int>(cinfo.next_scanline)));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
    }
    std::vector<unsigned char> stream(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return stream;
}

}  // namespace testing
}  // namespace zanthic
