// JPEG with libjpeg-turbo.
#include "scan/source/jpeg_codec.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace quilmo::scan {
namespace {

// libjpeg reports errors through a callback; this one turns them into a longjmp back to the
// caller, which then throws (no C++ exception may cross libjpeg's C frames).
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

}  // namespace

int JpegQuality(int quality) { return std::clamp(quality & 0xFF, 1, 100); }

std::string EncodeJpeg(const Bitmap& image, int quality) {
  if (image.empty()) throw std::runtime_error("Leeres Bild");
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  // A buffer that holds the JPEG of a scanned page at once: the library grows a smaller
  // one by doubling and copying. Memory is taken from the system only where it is written.
  // Allocated before the setjmp, so that it is known after a longjmp.
  unsigned long size = std::max<unsigned long>(65536, image.rgb.size() / 4);
  unsigned char* const own = static_cast<unsigned char*>(std::malloc(size));
  if (own == nullptr) throw std::bad_alloc();
  unsigned char* buffer = own;  // the library's own when it had to grow
  auto free_buffers = [&] {
    if (buffer != own) std::free(buffer);
    std::free(own);
  };
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    free_buffers();
    throw std::runtime_error(std::string("JPEG: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, JpegQuality(quality), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Row(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  free_buffers();
  return jpeg;
}

namespace {

// Decodes `jpeg` into `color_space` (3 bytes a pixel, or 1 for grey): `make` gets the size
// and returns the first byte of the packed rows to fill.
template <typename Make>
void DecodeJpegRows(std::string_view jpeg, J_COLOR_SPACE color_space, Make make) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error(std::string("JPEG: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = color_space;
  jpeg_start_decompress(&cinfo);
  const size_t row_bytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  uint8_t* rows = make(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rows + cinfo.output_scanline * row_bytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

}  // namespace

Bitmap DecodeJpeg(std::string_view jpeg, PixelOrder order) {
  Bitmap out;
  DecodeJpegRows(jpeg, order == PixelOrder::kBgr ? JCS_EXT_BGR : JCS_RGB, [&](int w, int h) {
    out = Bitmap(w, h, Bitmap::NoFill{});
    return out.rgb.data();
  });
  return out;
}

GreyImage DecodeJpegToGrey(std::string_view jpeg) {
  GreyImage out;
  DecodeJpegRows(jpeg, JCS_GRAYSCALE, [&](int w, int h) {
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<size_t>(w) * h);
    return out.pixels.data();
  });
  return out;
}

}  // namespace quilmo::scan
