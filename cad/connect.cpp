#include "cad/connect.h"

#include "app/log_pane.h"
#include "cad/invoke.h"

const wchar_t kClosingPromptText[] = L"\n①～③のボタンを押してください。";
const wchar_t kConnectionLostText[] = L"エラー: AutoCADとの接続が切れました。処理を中断します。";

namespace {

const wchar_t kErrorCaption[] = L"エラー";

// Logs `line`, then shows `box` in an ownerless error message box and waits for it.
void ReportConnectionFailure(const wchar_t* line, const wchar_t* box) {
  AppendLog(g_logPane, line);
  MessageBoxW(nullptr, box, kErrorCaption, MB_OK | MB_ICONERROR);
}

}  // namespace

IDispatch* ConnectToCad() {
  CLSID server = {};
  if (FAILED(CLSIDFromProgID(L"AutoCAD.Application", &server))) {
    ReportConnectionFailure(L"エラー: AutoCADのCLSID取得に失敗しました。",
                            L"AutoCADのCLSID取得に失敗しました。");
    return nullptr;
  }
  IUnknown* running = nullptr;
  if (FAILED(GetActiveObject(server, nullptr, &running)) || !running) {
    ReportConnectionFailure(L"エラー: AutoCADが見つかりません。起動して図面を開いてください。",
                            L"AutoCADが見つかりません。AutoCADを起動して図面を開いてください。");
    return nullptr;
  }
  return ActiveDocumentOf(running);
}

IDispatch* ActiveDocumentOf(IUnknown* application) {
  IDispatch* app = nullptr;
  HRESULT query = application->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&app));
  application->Release();
  if (FAILED(query) || !app) return nullptr;

  VARIANT visible;
  VariantInit(&visible);
  visible.vt = VT_BOOL;
  visible.boolVal = VARIANT_TRUE;
  InvokeByName(DispatchPropertyPut, nullptr, app, L"Visible", 1, &visible);  // unreported

  VARIANT document;
  VariantInit(&document);
  HRESULT read = InvokeByName(DispatchPropertyGet, &document, app, L"ActiveDocument", 0);
  app->Release();
  if (SUCCEEDED(read) && document.vt == VT_DISPATCH) return document.pdispVal;  // may be null

  VariantClear(&document);  // whatever else came back is ours to free
  AppendLog(g_logPane, L"エラー: ActiveDocumentの取得に失敗しました。");
  return nullptr;
}
