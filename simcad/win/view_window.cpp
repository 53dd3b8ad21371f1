// The stand-in CAD's window: the drawing fitted to its extents on a dark background, every
// entity of a layer that is on and thawed in its colour (its layer's when ByLayer), leader
// texts as evaluated, the drawing's texts at their size (never smaller than a readable
// minimum), and the command line's prompt at the bottom. Without a script of user actions, a
// click answers a point prompt and Esc / Enter answer it from the keyboard.
#include "simcad/win/view_window.h"

#include <algorithm>
#include <cmath>

#include "simcad/win/stand_in.h"

namespace {

const wchar_t kClassName[] = L"SimcadViewClass";
const int kPromptBarHeight = 26;
// The view is repainted at most this often after changes: a client adding thousands of
// entities one call at a time would otherwise have the whole drawing painted again between
// every two calls, work that grows with the drawing and slows the client's calls.
const UINT_PTR kRefreshTimerId = 1;
const UINT kRefreshDelayMs = 100;
bool g_refreshPending = false;

// How world coordinates map to the client area at the last paint.
struct ViewMapping {
  double scale = 1, originX = 0, originY = 0;  // screen = (world - origin) * scale, y flipped
  int height = 0;
  bool valid = false;
};
ViewMapping g_mapping;

// A window of the drawing the person zoomed to; none: the drawing fitted to its extents.
struct ZoomWindow {
  bool set = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};
ZoomWindow g_zoom;

// The AutoCAD Color Index as RGB: the seven standard colours, greys 8/9 and 250..255, the
// rest of the wheel approximated by hue (ten hues, five shades, plain and pale).
COLORREF AciColor(int index) {
  switch (index) {
    case 1: return RGB(255, 0, 0);
    case 2: return RGB(255, 255, 0);
    case 3: return RGB(0, 255, 0);
    case 4: return RGB(0, 255, 255);
    case 5: return RGB(0, 0, 255);
    case 6: return RGB(255, 0, 255);
    case 7: return RGB(255, 255, 255);
    case 8: return RGB(128, 128, 128);
    case 9: return RGB(192, 192, 192);
    default: break;
  }
  if (index >= 250 && index <= 255) {
    int grey = 51 + (index - 250) * 40;
    return RGB(grey, grey, grey);
  }
  if (index < 10 || index > 249) return RGB(255, 255, 255);
  double hue = double((index - 10) / 10) * 15.0;  // degrees
  int shade = (index % 10) / 2;                     // 0 brightest .. 4 darkest
  bool pale = (index % 2) == 1;
  double value = 1.0 - 0.18 * shade;
  double saturation = pale ? 0.5 : 1.0;
  double c = value * saturation;
  double h = hue / 60.0;
  double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (h < 1) { r = c; g = x; } else if (h < 2) { r = x; g = c; } else if (h < 3) { g = c; b = x; }
  else if (h < 4) { g = x; b = c; } else if (h < 5) { r = x; b = c; } else { r = c; b = x; }
  double m = value - c;
  return RGB(int((r + m) * 255), int((g + m) * 255), int((b + m) * 255));
}

COLORREF ShownColor(int color, const std::wstring& layerName) {
  if (color == simcad::kColorByLayer) {
    const simcad::Layer* layer = simcad::FindLayer(g_standIn.sim, layerName);
    color = layer ? layer->color : 7;
  } else if (color == simcad::kColorByBlock) {
    color = 7;
  }
  return AciColor(color);
}

COLORREF EntityColor(const simcad::Entity& entity) { return ShownColor(entity.color, entity.layer); }

void Extend(double& minX, double& minY, double& maxX, double& maxY, double x, double y) {
  minX = std::min(minX, x);
  minY = std::min(minY, y);
  maxX = std::max(maxX, x);
  maxY = std::max(maxY, y);
}

// Fits the drawing's extents into `area`. Leader texts keep their size in pixels, so the
// extents grow by each text's width and height at the scale found, twice over.
void ComputeMapping(HDC dc, HFONT font, const RECT& area) {
  int pixelsWide = std::max(1L, area.right - area.left - 40);
  int pixelsHigh = std::max(1L, area.bottom - area.top - 40);
  if (g_zoom.set) {
    double width = std::max(g_zoom.maxX - g_zoom.minX, 1e-9), height = std::max(g_zoom.maxY - g_zoom.minY, 1e-9);
    g_mapping.scale = std::min(pixelsWide / width, pixelsHigh / height);
    g_mapping.originX = (g_zoom.minX + g_zoom.maxX) / 2 - (area.right - area.left) / 2.0 / g_mapping.scale;
    g_mapping.originY = (g_zoom.minY + g_zoom.maxY) / 2 - (area.bottom - area.top) / 2.0 / g_mapping.scale;
    g_mapping.height = area.bottom - area.top;
    g_mapping.valid = true;
    return;
  }
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const simcad::Entity& entity : g_standIn.sim.entities) {
    if (entity.erased) continue;
    switch (entity.type) {
      case simcad::EntityType::LwPolyline:
      case simcad::EntityType::Polyline2d:
        for (const simcad::Point2& vertex : entity.vertices) Extend(minX, minY, maxX, maxY, vertex.x, vertex.y);
        break;
      case simcad::EntityType::Line:
        Extend(minX, minY, maxX, maxY, entity.start.x, entity.start.y);
        Extend(minX, minY, maxX, maxY, entity.end.x, entity.end.y);
        break;
      case simcad::EntityType::MLeader:
        Extend(minX, minY, maxX, maxY, entity.arrowhead.x, entity.arrowhead.y);
        Extend(minX, minY, maxX, maxY, entity.landing.x, entity.landing.y);
        for (const simcad::Point3& vertex : entity.leaderVertices) Extend(minX, minY, maxX, maxY, vertex.x, vertex.y);
        break;
      case simcad::EntityType::Text:
      case simcad::EntityType::MText:
        Extend(minX, minY, maxX, maxY, entity.insertion.x, entity.insertion.y);
        break;
    }
  }
  if (minX > maxX) {  // an empty drawing: show 0,0 .. 100,100
    minX = minY = 0;
    maxX = maxY = 100;
  }
  const double geometry[4] = {minX, minY, maxX, maxY};
  HGDIOBJ oldFont = SelectObject(dc, font);
  for (int pass = 0; pass < 3; ++pass) {
    double width = std::max(maxX - minX, 1e-9), height = std::max(maxY - minY, 1e-9);
    g_mapping.scale = std::min(pixelsWide / width, pixelsHigh / height);
    if (pass == 2) break;
    minX = geometry[0];
    minY = geometry[1];
    maxX = geometry[2];
    maxY = geometry[3];
    for (const simcad::Entity& leader : g_standIn.sim.entities) {
      if (leader.erased || leader.type != simcad::EntityType::MLeader) continue;
      const std::wstring& text = leader.textShown.empty() ? leader.textRaw : leader.textShown;
      SIZE size = {};
      GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
      double reach = (size.cx + 20) / g_mapping.scale, half = size.cy / 2.0 / g_mapping.scale;
      double x = leader.landing.x + (leader.landing.x >= leader.arrowhead.x ? reach : -reach);
      Extend(minX, minY, maxX, maxY, x, leader.landing.y + half);
      Extend(minX, minY, maxX, maxY, x, leader.landing.y - half);
    }
  }
  SelectObject(dc, oldFont);
  g_mapping.originX = (minX + maxX) / 2 - (area.right - area.left) / 2.0 / g_mapping.scale;
  g_mapping.originY = (minY + maxY) / 2 - (area.bottom - area.top) / 2.0 / g_mapping.scale;
  g_mapping.height = area.bottom - area.top;
  g_mapping.valid = true;
}

POINT ToScreen(double x, double y) {
  POINT point;
  point.x = LONG(std::lround((x - g_mapping.originX) * g_mapping.scale));
  point.y = LONG(std::lround(g_mapping.height - (y - g_mapping.originY) * g_mapping.scale));
  return point;
}

void PaintLeader(HDC dc, const simcad::Entity& leader, HFONT font) {
  POINT arrow = ToScreen(leader.arrowhead.x, leader.arrowhead.y);
  POINT landing = ToScreen(leader.landing.x, leader.landing.y);
  MoveToEx(dc, arrow.x, arrow.y, nullptr);
  for (const simcad::Point3& vertex : leader.leaderVertices) {
    POINT at = ToScreen(vertex.x, vertex.y);
    LineTo(dc, at.x, at.y);
  }
  LineTo(dc, landing.x, landing.y);
  bool toRight = landing.x >= arrow.x;
  int dogleg = 14;
  LineTo(dc, landing.x + (toRight ? dogleg : -dogleg), landing.y);
  // Arrowhead: a small filled triangle pointing at the picked point.
  POINT towards = landing;
  if (!leader.leaderVertices.empty())
    towards = ToScreen(leader.leaderVertices.front().x, leader.leaderVertices.front().y);
  double dx = towards.x - arrow.x, dy = towards.y - arrow.y;
  double length = std::max(1.0, std::sqrt(dx * dx + dy * dy));
  dx /= length;
  dy /= length;
  POINT head[3] = {arrow,
                   {LONG(arrow.x + dx * 10 - dy * 4), LONG(arrow.y + dy * 10 + dx * 4)},
                   {LONG(arrow.x + dx * 10 + dy * 4), LONG(arrow.y + dy * 10 - dx * 4)}};
  Polygon(dc, head, 3);
  HGDIOBJ oldFont = SelectObject(dc, font);
  const std::wstring& text = leader.textShown.empty() ? leader.textRaw : leader.textShown;
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
  int x = toRight ? landing.x + dogleg + 3 : landing.x - dogleg - 3 - size.cx;
  TextOutW(dc, x, landing.y - size.cy / 2, text.c_str(), int(text.size()));
  SelectObject(dc, oldFont);
}

// Texts smaller than this many pixels are drawn at this size, so that they stay readable.
const int kSmallestTextPixels = 12;

// A text at its insertion or alignment point, turned by its rotation.
void PaintText(HDC dc, const simcad::Entity& text) {
  int pixels = std::max(kSmallestTextPixels, int(std::lround(text.height * g_mapping.scale)));
  int escapement = int(std::lround(std::fmod(text.rotation, 360.0) * 10));
  HFONT font = CreateFontW(-pixels, 0, escapement, escapement, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");
  HGDIOBJ oldFont = SelectObject(dc, font);
  UINT horizontal = text.horizontal == 1 || text.horizontal == 4 ? TA_CENTER
                    : text.horizontal == 2                      ? TA_RIGHT
                                                                : TA_LEFT;
  UINT vertical = text.vertical == 1 ? TA_BOTTOM : text.vertical == 3 ? TA_TOP : TA_BASELINE;
  UINT oldAlign = SetTextAlign(dc, horizontal | vertical);
  POINT at = ToScreen(text.insertion.x, text.insertion.y);
  if (text.vertical == 2 || text.horizontal == 4) {  // middle: the baseline half a height lower
    double angle = text.rotation * 3.14159265358979 / 180;
    at.x += LONG(std::lround(std::sin(angle) * pixels / 2.0));
    at.y += LONG(std::lround(std::cos(angle) * pixels / 2.0));
  }
  SetTextColor(dc, ShownColor(text.color, text.layer));
  TextOutW(dc, at.x, at.y, text.textShown.c_str(), int(text.textShown.size()));
  SetTextAlign(dc, oldAlign);
  SelectObject(dc, oldFont);
  DeleteObject(font);
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC screen = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, std::max(1L, client.right), std::max(1L, client.bottom));
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HBRUSH background = CreateSolidBrush(RGB(33, 40, 48));
  FillRect(dc, &client, background);
  DeleteObject(background);

  RECT drawingArea = client;
  drawingArea.bottom = std::max(drawingArea.top, drawingArea.bottom - kPromptBarHeight);
  HFONT font = CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");
  ComputeMapping(dc, font, drawingArea);
  SetBkMode(dc, TRANSPARENT);
  for (const simcad::Entity& entity : g_standIn.sim.entities) {
    if (entity.erased || !simcad::IsEntityShown(g_standIn.sim, entity)) continue;  // off or frozen layer
    COLORREF color = EntityColor(entity);
    HPEN pen = CreatePen(PS_SOLID, entity.type == simcad::EntityType::Line ? 2 : 1, color);
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    SetTextColor(dc, color);
    switch (entity.type) {
      case simcad::EntityType::LwPolyline:
      case simcad::EntityType::Polyline2d: {
        std::vector<POINT> points;
        for (const simcad::Point2& vertex : entity.vertices) points.push_back(ToScreen(vertex.x, vertex.y));
        if (entity.closed && !points.empty()) points.push_back(points.front());
        if (points.size() >= 2) Polyline(dc, points.data(), int(points.size()));
        break;
      }
      case simcad::EntityType::Line: {
        POINT start = ToScreen(entity.start.x, entity.start.y), end = ToScreen(entity.end.x, entity.end.y);
        MoveToEx(dc, start.x, start.y, nullptr);
        LineTo(dc, end.x, end.y);
        break;
      }
      case simcad::EntityType::MLeader:
        PaintLeader(dc, entity, font);
        break;
      case simcad::EntityType::Text:
      case simcad::EntityType::MText:
        PaintText(dc, entity);
        break;
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
  }

  // The command line: the prompt waiting for the person, or the command prompt.
  RECT bar = client;
  bar.top = drawingArea.bottom;
  HBRUSH barBrush = CreateSolidBrush(RGB(20, 24, 30));
  FillRect(dc, &bar, barBrush);
  DeleteObject(barBrush);
  std::wstring prompt = g_standIn.waitingForPoint ? g_standIn.prompt : simcad::CurrentPrompt(g_standIn.sim);
  for (wchar_t& c : prompt)
    if (c == L'\n' || c == L'\r') c = L' ';
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, RGB(230, 230, 230));
  RECT textArea = bar;
  textArea.left += 8;
  DrawTextW(dc, prompt.c_str(), int(prompt.size()), &textArea, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  DeleteObject(font);

  BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EndPaint(window, &paint);
}

void AnswerFromWindow(PointAnswer::Kind kind, double x, double y) {
  if (!g_standIn.waitingForPoint || g_standIn.scripted) return;
  g_standIn.windowAnswer.kind = kind;
  g_standIn.windowAnswer.x = x;
  g_standIn.windowAnswer.y = y;
  g_standIn.windowAnswer.z = 0;
  g_standIn.windowAnswered = true;
  RunCommandLine();  // a getpoint waiting at the command line takes it now
}

LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_TIMER:
      if (wParam != kRefreshTimerId) break;
      KillTimer(window, kRefreshTimerId);
      g_refreshPending = false;
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!g_mapping.valid) return 0;
      int px = short(LOWORD(lParam)), py = short(HIWORD(lParam));
      double x = px / g_mapping.scale + g_mapping.originX;
      double y = (g_mapping.height - py) / g_mapping.scale + g_mapping.originY;
      AnswerFromWindow(PointAnswer::Kind::Pick, x, y);
      return 0;
    }
    case WM_KEYDOWN:
      // Esc with no point prompt waiting goes to the command line (it cancels the command
      // waiting there).
      if (wParam == VK_ESCAPE && !g_standIn.waitingForPoint) {
        simcad::QueueCommandText(g_standIn.sim, std::wstring(1, simcad::kEscapeChar));
        RunCommandLine();
      }
      if (wParam == VK_ESCAPE) AnswerFromWindow(PointAnswer::Kind::Cancel, 0, 0);
      if (wParam == VK_RETURN || wParam == VK_SPACE) AnswerFromWindow(PointAnswer::Kind::Enter, 0, 0);
      return 0;
    case WM_ACTIVATE:
      // The window becomes the foreground window (a client's SetForegroundWindow on
      // Application.HWND, or a click); shown at start it is not activated.
      if (LOWORD(wParam) != WA_INACTIVE)
        simcad::Transcribe(g_standIn.sim, L"window: the main window became the foreground window");
      break;
    case WM_CLOSE:
      g_standIn.quitRequested = true;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      g_standIn.window = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND CreateViewWindow(HINSTANCE instance, const std::wstring& title, bool show) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ViewProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_CROSS);
  windowClass.lpszClassName = kClassName;
  RegisterClassExW(&windowClass);
  // The right half of the screen: the tool's own window usually sits on the left.
  int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  int width = screenWidth > 0 ? std::min(820, screenWidth / 2) : 820;
  int height = screenHeight > 0 ? std::min(700, screenHeight - 60) : 700;
  int left = screenWidth > 0 ? std::max(0, screenWidth - width - 10) : 440;
  HWND window = CreateWindowExW(0,                      // no extended style
                                kClassName,             // class
                                title.c_str(),          // caption
                                WS_OVERLAPPEDWINDOW,    // style
                                left, 20,               // position
                                width, height,          // size
                                nullptr,                // no parent
                                nullptr,                // no menu
                                instance,               // owner module
                                nullptr);               // no creation data
  if (window && show) ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

void SetViewWindow(bool fitExtents, double x0, double y0, double x1, double y1) {
  g_zoom.set = !fitExtents;
  g_zoom.minX = std::min(x0, x1);
  g_zoom.minY = std::min(y0, y1);
  g_zoom.maxX = std::max(x0, x1);
  g_zoom.maxY = std::max(y0, y1);
  RefreshView();
}

void RefreshView() {
  if (!g_standIn.window || g_refreshPending) return;
  g_refreshPending = SetTimer(g_standIn.window, kRefreshTimerId, kRefreshDelayMs, nullptr) != 0;
  if (!g_refreshPending) InvalidateRect(g_standIn.window, nullptr, FALSE);
}
