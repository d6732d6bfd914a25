/*
 * Copies the part of a window that lies on the screen out of the X server and returns it as an
 * opaque image of the whole window. captureWindow() opens a connection for the one call, asks for
 * the window's place and state, fetches the pixels, and works out through pixelLayout() and
 * imageFormat() how Qt can read them. It then paints them onto a white canvas and scales that. A
 * window that cannot be seen gives an empty result, while a failed connection, request or format
 * gives a message.
 */
#include "platform/linux/X11WindowImageCapture.h"

#include <QPainter>
#include <QtEndian>

#include "platform/linux/X11WindowConnection.h"

namespace wendril {

namespace {

struct PixelLayout {
  int bitsPerPixel = 0;
  int scanlinePad = 0;
  quint32 redMask = 0, greenMask = 0, blueMask = 0;
};

// Joins two tables of the connection setup: the pixmap format for the depth gives pixel size and
// line padding, the visual gives the colour masks. An unknown visual leaves the masks at zero,
// which imageFormat() then turns down.
std::optional<PixelLayout> pixelLayout(const X11WindowConnection& x, quint8 depth, xcb_visualid_t visual) {
  PixelLayout layout;
  const xcb_setup_t* setup = xcb_get_setup(x.connection);
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) {
      layout.bitsPerPixel = it.data->bits_per_pixel;
      layout.scanlinePad = it.data->scanline_pad;
    }
  }
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(x.screen); d.rem > 0; xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == visual) {
        layout.redMask = v.data->red_mask;
        layout.greenMask = v.data->green_mask;
        layout.blueMask = v.data->blue_mask;
      }
    }
  }
  if (layout.bitsPerPixel == 0 || layout.scanlinePad == 0) return std::nullopt;
  return layout;
}

// Format_Invalid for layouts this capture does not read.
QImage::Format imageFormat(const PixelLayout& layout, quint8 depth) {
  // The masks apply to the pixel as one 32-bit number, 0xAARRGGBB, which is how Qt's 32-bit
  // formats define it too.
  if (layout.bitsPerPixel == 32 && layout.redMask == 0xff0000 && layout.greenMask == 0xff00 &&
      layout.blueMask == 0xff) {
    // Depth 32 windows carry premultiplied alpha.
    return depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  }
  if (layout.bitsPerPixel == 16 && layout.redMask == 0xf800 && layout.greenMask == 0x7e0 && layout.blueMask == 0x1f) {
    return QImage::Format_RGB16;
  }
  return QImage::Format_Invalid;
}

QString xError(const QString& what, const xcb_generic_error_t* error) {
  // The code reads 0 when there was no error reply, as when the connection broke.
  return QStringLiteral("%1 (X error %2).").arg(what).arg(error ? error->error_code : 0);
}

}  // namespace

X11WindowImageCapture::X11WindowImageCapture(QByteArray displayName) : displayName(std::move(displayName)) {}

bool X11WindowImageCapture::preflightCaptureAccess() { return X11WindowConnection(displayName).isValid(); }

WindowImage X11WindowImageCapture::captureWindow(quint32 windowNumber, QSize size) {
  X11WindowConnection x(displayName);
  if (!x.isValid()) {
    return {std::nullopt, QStringLiteral("Cannot connect to the X display %1.").arg(x.displayDescription())};
  }
  const xcb_window_t window = windowNumber;
  // All three requests go out before the first reply is awaited, which saves two round trips.
  const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(x.connection, window);
  const xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(x.connection, window);
  // Geometry positions are relative to the parent, which may be a window manager's frame.
  // Translating the window's own (0, 0) gives its place on the root.
  const xcb_translate_coordinates_cookie_t originCookie =
      xcb_translate_coordinates(x.connection, window, x.screen->root, 0, 0);
  X11WindowConnection::Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(x.connection, geometryCookie, nullptr));
  X11WindowConnection::Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(x.connection, attributesCookie, nullptr));
  X11WindowConnection::Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(x.connection, originCookie, nullptr));
  // A window that closed or left the screen since it was listed is no error: there is just no image.
  if (!geometry || !attributes || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return {};

  // GetImage refuses a rectangle that reaches beyond the screen, so read only the part on it.
  const QRect windowRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  const QRect visible = windowRect.intersected(QRect(0, 0, x.screen->width_in_pixels, x.screen->height_in_pixels));
  if (visible.isEmpty()) return {};
  // The same part in the window's own coordinates. A 400x300 window at (-50, 20) on a 1920x1080
  // screen has the visible part (0, 20) 350x300, which becomes (50, 0) 350x300 here.
  const QRect local = visible.translated(-windowRect.topLeft());

  xcb_generic_error_t* error = nullptr;
  X11WindowConnection::Reply<xcb_get_image_reply_t> pixels(xcb_get_image_reply(
      x.connection,
      xcb_get_image(x.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(local.x()),
                    static_cast<int16_t>(local.y()), static_cast<uint16_t>(local.width()),
                    static_cast<uint16_t>(local.height()), ~0u),
      &error));
  // xcb allocates the error and leaves freeing it to the caller; the holder does so on each return
  // below.
  X11WindowConnection::Reply<xcb_generic_error_t> errorHolder(error);
  if (!pixels) return {std::nullopt, xError(QStringLiteral("The X server did not give the window's pixels"), error)};

  const std::optional<PixelLayout> layout = pixelLayout(x, pixels->depth, pixels->visual);
  const QImage::Format format = layout ? imageFormat(*layout, pixels->depth) : QImage::Format_Invalid;
  // QImage reads a pixel as a number in the host's byte order and nothing here swaps bytes, so
  // server and host must agree.
  const bool hostOrder =
      (xcb_get_setup(x.connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
  if (format == QImage::Format_Invalid || !hostOrder) {
    return {std::nullopt,
            QStringLiteral("The X server's pixel format (depth %1) is not supported.").arg(pixels->depth)};
  }
  // Each line is padded to a multiple of scanlinePad bits. Three pixels of 16 bits make 48 bits;
  // with a pad of 32 that rounds up to 64 bits, or 8 bytes.
  const qsizetype bitsPerLine = qsizetype(local.width()) * layout->bitsPerPixel;
  const qsizetype bytesPerLine =
      (bitsPerLine + layout->scanlinePad - 1) / layout->scanlinePad * layout->scanlinePad / 8;
  // The image below wraps the reply's buffer without checking its length, so a short reply has to
  // be turned away first.
  if (xcb_get_image_data_length(pixels.get()) < bytesPerLine * local.height()) {
    return {std::nullopt, QStringLiteral("The X server gave fewer pixels than asked for.")};
  }
  // Borrows the reply's memory instead of copying it, so `pixels` must live until the drawing is
  // done.
  const QImage shown(xcb_get_image_data(pixels.get()), local.width(), local.height(), bytesPerLine, format);

  // The parts off screen stay white; the whole window is scaled to the size asked for.
  QImage canvas(windowRect.size(), QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    // The block ends the painter before the canvas is written to directly. Drawing blends by
    // alpha, so translucent pixels of a depth-32 window are mixed with the white beneath.
    QPainter painter(&canvas);
    painter.drawImage(local.topLeft(), shown);
  }
  if (format == QImage::Format_RGB32) {
    // The pad byte of a depth-24 pixel is whatever the server left there; Qt wants it opaque.
    for (int y = local.top(); y <= local.bottom(); ++y) {
      auto* line = reinterpret_cast<quint32*>(canvas.scanLine(y));
      // QRect's right() and bottom() are the last column and row inside it, hence the <= in both
      // loops.
      for (int px = local.left(); px <= local.right(); ++px) line[px] |= 0xff000000u;
    }
  }
  // An invalid size keeps the window's own pixel size. A valid one is met exactly, even if that
  // distorts the picture.
  if (size.isValid() && size != canvas.size()) {
    canvas = canvas.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return {canvas, std::nullopt};
}

}  // namespace wendril
