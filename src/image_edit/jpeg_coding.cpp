// A JPEG's coefficients written again with Huffman tables made for them: the lossless turn writes
// the standard tables, which would grow a file whose tables were optimised by several per cent.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "image_edit/internal.h"

namespace lumarko::image_edit_detail {

namespace {

struct CodingError {
    jpeg_error_mgr mgr{};
    std::jmp_buf back{};
};

[[noreturn]] void coding_error_exit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<CodingError*>(info->err)->back, 1);
}

void coding_quiet(j_common_ptr, int) {}

// Kept apart from every object with a destructor, so the jump back skips none.
bool recode(const unsigned char* data, std::size_t size, unsigned char** out, unsigned long* out_size) {
    jpeg_decompress_struct src{};
    jpeg_compress_struct dst{};
    CodingError src_err, dst_err;
    src.err = jpeg_std_error(&src_err.mgr);
    dst.err = jpeg_std_error(&dst_err.mgr);
    src_err.mgr.error_exit = dst_err.mgr.error_exit = coding_error_exit;
    src_err.mgr.emit_message = dst_err.mgr.emit_message = coding_quiet;
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    if (setjmp(src_err.back) != 0 || setjmp(dst_err.back) != 0) {
        jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&src);
        return false;
    }
    jpeg_mem_src(&src, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    jpeg_copy_critical_parameters(&src, &dst);
    dst.optimize_coding = TRUE;
    jpeg_mem_dest(&dst, out, out_size);
    jpeg_write_coefficients(&dst, coefficients);
    for (jpeg_saved_marker_ptr m = src.marker_list; m != nullptr; m = m->next) {
        // The library writes these two itself where the source had them.
        const bool jfif = m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF", 5) == 0;
        const bool adobe = m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0;
        if ((jfif && dst.write_JFIF_header) || (adobe && dst.write_Adobe_marker)) continue;
        jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    return true;
}

}  // namespace

std::optional<std::string> with_optimal_huffman_tables(std::string_view jpeg) {
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    const bool done = recode(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &out, &out_size);
    std::optional<std::string> recoded;
    if (done && out != nullptr) recoded = std::string(reinterpret_cast<const char*>(out), out_size);
    std::free(out);
    return recoded;
}

}  // namespace lumarko::image_edit_detail
