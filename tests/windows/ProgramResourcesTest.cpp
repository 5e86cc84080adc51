// The resources of the built marvex-monitor.exe as Windows reads them: the icon group that the
// shell shows, made of the window images, and the version block of the file's Properties.
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <windows.h>

namespace marvex {
namespace {

// Both paths are given relative to this test's folder, so they hold on any drive letter.
std::wstring besideThisTest(const char *relative)
{
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + QString::fromUtf8(relative).toStdWString();
}

const std::wstring kProgram = besideThisTest(MARVEX_PROGRAM_FROM_TEST);

struct ProgramImage {
    HMODULE module = ::LoadLibraryExW(kProgram.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~ProgramImage()
    {
        if (module) {
            ::FreeLibrary(module);
        }
    }
};

// The shell takes the file's first icon group, in the order the resources are enumerated. A
// name lives only as long as the enumeration, so it is kept as text; "#n" stands for number n.
BOOL CALLBACK takeFirst(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR first)
{
    *reinterpret_cast<std::wstring *>(first) =
        IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
    return FALSE;
}

#pragma pack(push, 2)
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct GroupHeader {
    WORD reserved, type, count;
    GroupEntry entries[1];
};
#pragma pack(pop)

TEST(ProgramIcon, TheFirstIconGroupHoldsTheWindowImagesAtTheShellsSizes)
{
    ProgramImage image;
    ASSERT_NE(image.module, nullptr) << "cannot open the program, error " << ::GetLastError();
    std::wstring group;
    ::EnumResourceNamesW(image.module, RT_GROUP_ICON, takeFirst,
                         reinterpret_cast<LONG_PTR>(&group));
    ASSERT_FALSE(group.empty()) << "the program has no icon";
    HRSRC found = ::FindResourceW(image.module, group.c_str(), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    const auto *header =
        static_cast<const GroupHeader *>(::LockResource(::LoadResource(image.module, found)));
    ASSERT_NE(header, nullptr);

    std::set<int> sizes;
    for (WORD i = 0; i < header->count; ++i) {
        const GroupEntry &entry = header->entries[i];
        const int size = entry.width == 0 ? 256 : entry.width;
        EXPECT_EQ(entry.height == 0 ? 256 : entry.height, size);
        EXPECT_EQ(entry.bitCount, 32) << size << " px: not in colour with transparency";
        sizes.insert(size);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));

    // Each size as the system draws it is the window image of that size.
    for (const int size : sizes) {
        SCOPED_TRACE(size);
        HICON icon = static_cast<HICON>(
            ::LoadImageW(image.module, group.c_str(), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr);
        const QImage shown =
            QImage::fromHICON(icon).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ::DestroyIcon(icon);
        const QString png = QString::fromStdWString(besideThisTest(MARVEX_IMAGES_FROM_TEST))
                            + QStringLiteral("window-%1.png").arg(size);
        const QImage drawn = QImage(png).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(drawn.isNull()) << png.toStdString();
        ASSERT_EQ(shown.size(), drawn.size());
        int worst = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb a = shown.pixel(x, y), b = drawn.pixel(x, y);
                for (const int shift : {0, 8, 16, 24}) {
                    worst = std::max(worst,
                                     std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
                }
            }
        }
        // Premultiplying on the way may round a channel by one.
        EXPECT_LE(worst, 1);
    }
}

TEST(ProgramVersion, TheFileNamesTheProductAndTheProjectVersion)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version block, error " << ::GetLastError();
    std::string block(size, '\0');
    ASSERT_TRUE(::GetFileVersionInfoW(kProgram.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(MARVEX_VERSION_MAJOR << 16 | MARVEX_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD(MARVEX_VERSION_PATCH << 16));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    // The strings are read in the language and code page the block itself declares.
    WORD *translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void **>(&translation), &length));
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0419);  // Russian
    EXPECT_EQ(translation[1], 1200);    // UTF-16
    wchar_t table[32];
    swprintf(table, 32, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

    const std::wstring version = QStringLiteral(MARVEX_VERSION).toStdWString();
    const std::map<std::wstring, std::wstring> expected = {
        {L"ProductName", L"Мониторинг почты Marvex"},
        {L"FileDescription", L"Мониторинг почты Marvex"},
        {L"CompanyName", QStringLiteral(MARVEX_PUBLISHER).toStdWString()},
        {L"LegalCopyright", QStringLiteral(MARVEX_COPYRIGHT).toStdWString()},
        {L"ProductVersion", version},
        {L"FileVersion", version},
        {L"OriginalFilename", L"marvex-monitor.exe"},
    };
    for (const auto &[key, value] : expected) {
        wchar_t *text = nullptr;
        const bool present = ::VerQueryValueW(block.data(), (table + key).c_str(),
                                              reinterpret_cast<void **>(&text), &length);
        ASSERT_TRUE(present) << QString::fromStdWString(key).toStdString();
        EXPECT_EQ(std::wstring(text), value) << QString::fromStdWString(key).toStdString();
    }
}

// The manifest as the loader reads it: an activation context made from the program's own
// resource, asked what the program's windows get from it.
TEST(ProgramManifest, RunsAsItsCallerWithCommonControls6AndPerMonitorDpi)
{
    ProgramImage image;
    ASSERT_NE(image.module, nullptr);
    HRSRC found = ::FindResourceW(image.module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr) << "the program has no manifest";
    const auto *bytes =
        static_cast<const char *>(::LockResource(::LoadResource(image.module, found)));
    const std::string manifest(bytes, ::SizeofResource(image.module, found));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);

    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = kProgram.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = ::CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE)
        << "the loader refuses the manifest, error " << ::GetLastError();

    // comctl32.dll redirected to the side-by-side version 6 is what the dependency brings.
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(::ActivateActCtx(context, &cookie));
    ACTCTX_SECTION_KEYED_DATA redirection{};
    redirection.cbSize = sizeof redirection;
    const bool redirected = ::FindActCtxSectionStringW(
        0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll", &redirection);
    ::DeactivateActCtx(0, cookie);
    EXPECT_TRUE(redirected) << "no Common Controls 6 in the manifest, error " << ::GetLastError();

    wchar_t awareness[64] = {};
    SIZE_T written = 0;
    const bool set =
        ::QueryActCtxSettingsW(0, context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                               L"dpiAwareness", awareness, 64, &written);
    EXPECT_TRUE(set) << "no dpiAwareness in the manifest, error " << ::GetLastError();
    EXPECT_EQ(std::wstring(awareness).rfind(L"PerMonitorV2", 0), 0u)
        << QString::fromWCharArray(awareness).toStdString();
    ::ReleaseActCtx(context);
}

}  // namespace
}  // namespace marvex
