// The platform layer on Windows: wide names for CreateFileW, ReadFile and WriteFile on
// handles, CR LF line ends, and UTF-16 for the console.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <malloc.h>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#include <atomic>
#include <string>

#include "../shell_pattern.hpp"
#include "platform.hpp"
#include "wide_text.hpp"

const std::string_view LINE_END = "\r\n";

namespace {

HANDLE to_handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Set by the console's control handler, which runs on a thread of its own; `seen` once
// the thread that reads and writes has looked at it.
volatile LONG interruption_requested = 0;
volatile LONG interruption_seen = 0;
HANDLE main_thread = nullptr;
DWORD main_thread_id = 0;  // only this thread's look marks a request seen

// Gives the main thread a moment to see the request between blocks; if it does not, it
// waits in a ReadFile or WriteFile that may never end (a stalled pipe), which is then
// cancelled until it is seen.
void end_waits_until_seen() {
    constexpr int GRACE_PERIODS = 5;
    for (int period = 0; InterlockedCompareExchange(&interruption_seen, 0, 0) == 0; ++period) {
        Sleep(10);
        if (period >= GRACE_PERIODS && main_thread != nullptr) {
            (void)CancelSynchronousIo(main_thread);
        }
    }
}

BOOL WINAPI note_interruption(DWORD event) {
    bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing) {
        return FALSE;
    }
    InterlockedExchange(&interruption_requested, 1);
    end_waits_until_seen();
    if (closing) {
        // Windows ends the process as soon as this returns: it waits here for the main
        // thread to write the lines found so far and end the process itself.
        Sleep(INFINITE);
    }
    return TRUE;
}
FileHandle from_handle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? NO_FILE : reinterpret_cast<FileHandle>(handle);
}

// CreateFileW already refuses a directory with "access denied"; asking the attributes of
// what did open keeps that refusal from resting on one error code.
bool is_directory(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(handle, &information) == 0 ||
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool write_all(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD part = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (WriteFile(handle, data, part, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Every "\n" becomes "\r\n", in pieces of at most half the staging area, which the
// system copies out of: on a page, as every such buffer.
alignas(PAGE_SIZE_ALIGNMENT) char staged[2 * 64 * 1024];

bool write_translated(HANDLE handle, const char* text, std::size_t size) {
    while (size > 0) {
        std::size_t taken = size < sizeof staged / 2 ? size : sizeof staged / 2;
        std::size_t used = 0;
        for (std::size_t i = 0; i < taken; ++i) {
            if (text[i] == '\n') {
                staged[used++] = '\r';
            }
            staged[used++] = text[i];
        }
        if (!write_all(handle, staged, used)) {
            return false;
        }
        text += taken;
        size -= taken;
    }
    return true;
}

// The console shows UTF-16, whatever its code page. A character split between two writes
// waits for the rest of its bytes, apart for each console handle (output and error).
struct PendingCharacter {
    HANDLE handle = nullptr;
    char bytes[4];
    std::size_t count = 0;
};
PendingCharacter pending_characters[2];

PendingCharacter& pending_for(HANDLE handle) {
    for (PendingCharacter& pending : pending_characters) {
        if (pending.handle == handle) {
            return pending;
        }
    }
    for (PendingCharacter& pending : pending_characters) {
        if (pending.handle == nullptr || pending.count == 0) {
            pending.handle = handle;
            pending.count = 0;
            return pending;
        }
    }
    return pending_characters[1];
}

// Length of the complete UTF-8 sequences at the start of `text`: all of it, less a last
// sequence whose bytes have not all arrived.
std::size_t complete_prefix(const char* text, std::size_t size) {
    std::size_t start = size;
    for (std::size_t back = 0; back < 3 && start > 0; ++back) {
        auto byte = static_cast<unsigned char>(text[start - 1]);
        if ((byte & 0xC0) != 0x80) {
            break;
        }
        --start;
    }
    if (start == 0) {
        return size;
    }
    auto lead = static_cast<unsigned char>(text[start - 1]);
    std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t have = size - (start - 1);
    return have < needed ? start - 1 : size;
}

bool write_console(HANDLE handle, const char* text, std::size_t size) {
    PendingCharacter& pending = pending_for(handle);
    std::string joined(pending.bytes, pending.count);
    joined.append(text, size);
    std::size_t whole = complete_prefix(joined.data(), joined.size());
    pending.count = joined.size() - whole;
    std::memcpy(pending.bytes, joined.data() + whole, pending.count);
    std::string lines;
    for (std::size_t i = 0; i < whole; ++i) {
        if (joined[i] == '\n') {
            lines += '\r';
        }
        lines += joined[i];
    }
    if (lines.empty()) {
        return true;
    }
    int length =
        MultiByteToWideChar(CP_UTF8, 0, lines.data(), static_cast<int>(lines.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, lines.data(), static_cast<int>(lines.size()), wide.data(),
                        length);
    const wchar_t* cursor = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        DWORD part = left > 16384 ? 16384 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (WriteConsoleW(handle, cursor, part, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        cursor += written;
        left -= written;
    }
    return true;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

FileHandle open_for_reading(const char* name, FileFacts* facts) {
    std::wstring wide = widened(name);
    if (wide.empty()) {
        return NO_FILE;
    }
    // Others may go on reading, writing or even deleting the file while it is compared,
    // as they could on a POSIX system.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return NO_FILE;
    }
    if (is_directory(handle)) {
        CloseHandle(handle);
        return NO_FILE;
    }
    if (facts != nullptr) {
        *facts = file_facts(from_handle(handle));
    }
    return from_handle(handle);
}

FileHandle open_for_writing(const char* name) {
    std::wstring wide = widened(name);
    if (wide.empty()) {
        return NO_FILE;
    }
    return from_handle(CreateFileW(wide.c_str(), GENERIC_WRITE | GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t read_some(FileHandle file, unsigned char* into, std::size_t n) {
    DWORD part = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD got = 0;
    if (ReadFile(to_handle(file), into, part, &got, nullptr) != 0) {
        return got;
    }
    // A pipe whose writer has closed it is at its end, not broken.
    DWORD error = GetLastError();
    if (error == ERROR_OPERATION_ABORTED && interrupted()) {
        return READ_INTERRUPTED;
    }
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : READ_FAILED;
}

std::int64_t read_now(FileHandle file, unsigned char* into, std::size_t n) {
    return read_some(file, into, n);  // a file on disk is never waited for here either
}

namespace {

// A file read by position has a second handle, opened for overlapped reads: on the
// handle of sequential reads, a read at an offset would move its position, and the
// system would hold each read of several threads back until the one before was done.
struct PositionalHandle {
    HANDLE file;
    HANDLE positional;
};
std::mutex positional_lock;
std::vector<PositionalHandle> positional_handles;  // few: the files of a search

// The handle for reads by position of `file`, opened at its first such read; null if it
// cannot be opened.
HANDLE positional_handle(HANDLE file) {
    std::lock_guard<std::mutex> held(positional_lock);
    for (const PositionalHandle& known : positional_handles) {
        if (known.file == file) {
            return known.positional;
        }
    }
    HANDLE positional =
        ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_FLAG_OVERLAPPED);
    if (positional == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    positional_handles.push_back({file, positional});
    return positional;
}

void forget_positional_handle(HANDLE file) {
    std::lock_guard<std::mutex> held(positional_lock);
    for (std::size_t i = 0; i < positional_handles.size(); ++i) {
        if (positional_handles[i].file == file) {
            CloseHandle(positional_handles[i].positional);
            positional_handles[i] = positional_handles.back();
            positional_handles.pop_back();
            return;
        }
    }
}

}  // namespace

std::int64_t read_at(FileHandle file, unsigned char* into, std::size_t n, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD part = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD got = 0;
    HANDLE positional = positional_handle(to_handle(file));
    if (positional == nullptr) {
        // Not to be opened again (a handle the system gives no second one of): read on
        // the one there is, whose position the read then moves.
        if (ReadFile(to_handle(file), into, part, &got, &at) != 0) {
            return got;
        }
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : READ_FAILED;
    }
    // Each read waits for its own event: the handle's own is shared by every read on it.
    at.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (at.hEvent == nullptr) {
        return READ_FAILED;
    }
    bool done = ReadFile(positional, into, part, &got, &at) != 0 ||
                (GetLastError() == ERROR_IO_PENDING &&
                 GetOverlappedResult(positional, &at, &got, TRUE) != 0);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(at.hEvent);
    if (done) {
        return got;
    }
    return error == ERROR_HANDLE_EOF ? 0 : READ_FAILED;
}

std::int64_t file_position(FileHandle file) {
    LARGE_INTEGER none{};
    LARGE_INTEGER position{};
    if (GetFileType(to_handle(file)) != FILE_TYPE_DISK ||
        SetFilePointerEx(to_handle(file), none, &position, FILE_CURRENT) == 0) {
        return -1;
    }
    return position.QuadPart;
}

bool move_to(FileHandle file, std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           SetFilePointerEx(to_handle(file), to, nullptr, FILE_BEGIN) != 0;
}

unsigned char* allocate_pages(std::size_t size) {
    return static_cast<unsigned char*>(_aligned_malloc(size > 0 ? size : 1, PAGE_SIZE_ALIGNMENT));
}

void free_pages(unsigned char* pages, std::size_t) { _aligned_free(pages); }

int usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        for (; process != 0; process &= process - 1) {
            ++count;
        }
    }
    return count > 0 ? count : 1;
}

bool wait_for_data(FileHandle file, int milliseconds) {
    HANDLE handle = to_handle(file);
    if (GetFileType(handle) != FILE_TYPE_PIPE) {
        return true;  // a file on disk never blocks
    }
    // An anonymous pipe cannot be waited on with a time limit, so it is looked at every
    // few milliseconds.
    DWORD waited = 0;
    for (;;) {
        DWORD available = 0;
        if (PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) == 0 || available > 0 ||
            interrupted()) {
            return true;  // data, the pipe's end or a failure: the read tells which
        }
        if (milliseconds >= 0 && waited >= static_cast<DWORD>(milliseconds)) {
            return false;
        }
        Sleep(5);
        waited += 5;
    }
}

std::int64_t file_size(FileHandle file) {
    HANDLE handle = to_handle(file);
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &size) == 0) {
        return -1;
    }
    return size.QuadPart;
}

std::optional<Extent> extent_at(FileHandle file, std::uint64_t offset) {
    std::int64_t size = file_size(file);
    if (size < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    if (offset >= static_cast<std::uint64_t>(size)) {
        return Extent{true, offset};  // the end
    }
    FILE_ALLOCATED_RANGE_BUFFER asked{};
    asked.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    asked.Length.QuadPart = size - static_cast<LONGLONG>(offset);
    FILE_ALLOCATED_RANGE_BUFFER first{};  // the first stored range from `offset` on
    DWORD got = 0;
    if (DeviceIoControl(to_handle(file), FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first,
                        sizeof first, &got, nullptr) == 0 &&
        GetLastError() != ERROR_MORE_DATA) {
        return std::nullopt;
    }
    if (got < sizeof first) {
        return Extent{true, static_cast<std::uint64_t>(size)};  // nothing stored to the end
    }
    auto start = static_cast<std::uint64_t>(first.FileOffset.QuadPart);
    if (start > offset) {
        return Extent{true, start};
    }
    return Extent{false, start + static_cast<std::uint64_t>(first.Length.QuadPart)};
}

bool is_terminal(FileHandle file) { return file != NO_FILE && is_console(to_handle(file)); }

bool is_pipe(FileHandle file) {
    return file != NO_FILE && GetFileType(to_handle(file)) == FILE_TYPE_PIPE;
}

// An anonymous pipe's buffer is sized by whoever made it, once.
void widen_pipe(FileHandle) {}

bool make_pipe(FileHandle (&ends)[2]) {
    constexpr DWORD PIPE_BUFFER = 1024 * 1024;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, nullptr, PIPE_BUFFER) == 0) {
        return false;
    }
    ends[0] = from_handle(read_end);
    ends[1] = from_handle(write_end);
    return true;
}

int terminal_width(FileHandle file) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (file == NO_FILE || GetConsoleScreenBufferInfo(to_handle(file), &screen) == 0) {
        return 0;
    }
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

bool output_is_utf8(FileHandle file) {
    DWORD mode = 0;
    if (file == NO_FILE || GetConsoleMode(to_handle(file), &mode) == 0) {
        return true;  // a file or a pipe: the tool's text is UTF-8 there
    }
    return GetConsoleOutputCP() == CP_UTF8;
}

namespace {

// The console whose mode enable_colour changed, and the mode it had.
HANDLE coloured_console = nullptr;
DWORD mode_before_colour = 0;

}  // namespace

bool enable_colour(FileHandle file) {
    HANDLE handle = to_handle(file);
    DWORD mode = 0;
    if (file == NO_FILE || GetConsoleMode(handle, &mode) == 0) {
        return true;  // not a console: the sequences go to whatever reads them
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        return true;
    }
    if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        return false;  // an old console, which would show the sequences as text
    }
    coloured_console = handle;
    mode_before_colour = mode;
    return true;
}

void restore_terminals() {
    if (coloured_console != nullptr) {
        (void)SetConsoleMode(coloured_console, mode_before_colour);
        coloured_console = nullptr;
    }
}

namespace {

void append_utf8(std::string& text, char32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point of the sequence at `text`, and its length; a length of 0 when it is none
// (a stray or missing continuation, an overlong form, past U+10FFFF). Surrogates count.
struct Decoded {
    char32_t code;
    std::size_t length;
};
Decoded decoded(const unsigned char* text) {
    unsigned char lead = text[0];
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return {0, 0};  // also the terminator
        }
        code = (code << 6) | (text[i] & 0x3F);
    }
    constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 0 || code < SMALLEST[length] || code > 0x10FFFF) {
        return {0, 0};
    }
    return {code, length};
}

}  // namespace

std::string narrowed(std::wstring_view text) {
    std::string converted;
    converted.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(converted, unit);
    }
    return converted;
}

std::string narrowed(const wchar_t* text) { return narrowed(std::wstring_view(text)); }

std::wstring widened(const char* text) {
    std::wstring wide;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; bytes[i] != 0;) {
        Decoded next = decoded(bytes + i);
        if (next.length == 0) {
            return {};
        }
        i += next.length;
        if (next.code >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((next.code - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((next.code - 0x10000) & 0x3FF));
            continue;
        }
        // A pair written as two lone halves would be a second spelling of one name.
        if (is_high_surrogate(next.code) && is_low_surrogate(decoded(bytes + i).code)) {
            return {};
        }
        wide += static_cast<wchar_t>(next.code);
    }
    return wide;
}

namespace {

// What a reparse point's tag says: only a symbolic link and a junction lead elsewhere by
// name. Any other (a deduplicated file, a cloud placeholder, a compressed system file)
// holds the file's own data, which the system hands over when it is opened through it.
// Tag 0 is no tag: the system told the attribute but not what stands behind it (Wine's
// links), and so it is taken for a link, which is never followed.
bool is_link_tag(DWORD tag) {
    return tag == 0 || tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// The reparse tag of an open file, or 0 if it is none or cannot be told.
DWORD reparse_tag(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO told{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &told, sizeof told) == 0 ||
        (told.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return 0;
    }
    return told.ReparseTag;
}

// Opens what `name` is, without following a reparse point, to ask about it.
HANDLE open_entry(const std::wstring& name, DWORD flags) {
    return CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The path the system knows an open file or directory by now, wherever it was moved,
// in its long form ("\\?\C:\..."); empty if it cannot tell.
std::wstring final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

HANDLE open_directory_handle(const std::wstring& name) {
    HANDLE handle = CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// The call of ntdll that opens a name relative to an open directory, which the Windows
// API has none for; there since Windows NT.
using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

CreateFileCall create_file_call() {
    static const CreateFileCall call = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        // Through the one function type that any other may be cast from.
        using AnyCall = void (*)();
        return ntdll == nullptr ? nullptr
                                : reinterpret_cast<CreateFileCall>(reinterpret_cast<AnyCall>(
                                      GetProcAddress(ntdll, "NtCreateFile")));
    }();
    return call;
}

// `name` of the directory open as `directory`, as the system's relative calls take it:
// one entry, never a path that could lead elsewhere.
struct RelativeName {
    std::wstring wide;
    UNICODE_STRING counted{};
    OBJECT_ATTRIBUTES attributes{};
};

bool relative_name(FileHandle directory, const char* name, RelativeName& relative) {
    relative.wide = widened(name);
    constexpr std::size_t LONGEST_NAME = 32767;
    if (relative.wide.empty() || relative.wide.size() > LONGEST_NAME ||
        relative.wide.find_first_of(L"\\/") != std::wstring::npos || relative.wide == L"." ||
        relative.wide == L"..") {
        return false;
    }
    auto bytes = static_cast<USHORT>(relative.wide.size() * sizeof(wchar_t));
    relative.counted = {bytes, bytes, relative.wide.data()};
    // The name as the listing gave it, its case too: the directory may tell cases apart.
    InitializeObjectAttributes(&relative.attributes, &relative.counted, 0, to_handle(directory),
                               nullptr);
    return true;
}

// Opens `name` of `directory` itself, through no link and by no path; with `through`, a
// reparse point is opened as what it holds. Null if it cannot be.
HANDLE open_relative(FileHandle directory, const char* name, ACCESS_MASK access, bool through) {
    RelativeName relative;
    if (create_file_call() == nullptr || !relative_name(directory, name, relative)) {
        return nullptr;
    }
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
                    FILE_SEQUENTIAL_ONLY | (through ? 0 : FILE_OPEN_REPARSE_POINT);
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK status{};
    if (create_file_call()(&handle, access | SYNCHRONIZE, &relative.attributes, &status, nullptr, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                           options, nullptr, 0) < 0) {
        return nullptr;
    }
    return handle;
}

// The identity of an open file: its 128-bit number where the file system tells one
// (ReFS numbers need all of it), else the 64-bit index of the older call.
std::optional<FileIdentity> identity_of(HANDLE handle,
                                        const BY_HANDLE_FILE_INFORMATION& information) {
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
        FileIdentity identity{id.VolumeSerialNumber, 0, 0};
        std::memcpy(&identity.number, id.FileId.Identifier, sizeof identity.number);
        std::memcpy(&identity.number_high, id.FileId.Identifier + sizeof identity.number,
                    sizeof identity.number_high);
        return identity;
    }
    return FileIdentity{
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
        0};
}

// What one look at a file on disk told, as file_facts gives it.
FileFacts facts_of(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information) {
    FileFacts facts;
    facts.identity = identity_of(handle, information);
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        facts.size = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
            information.nFileSizeLow);
        facts.may_have_holes = (information.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    }
    return facts;
}

// Opens through the reparse point `name` of `directory`, open as `itself` (not through
// it): what it holds, as long as that is the same file and not a link put in its place
// since. Null if it is not.
HANDLE open_through(FileHandle directory, const char* name, HANDLE itself) {
    HANDLE through = open_relative(directory, name, GENERIC_READ, true);
    BY_HANDLE_FILE_INFORMATION looked[2]{};
    if (through == nullptr) {
        return nullptr;
    }
    if (GetFileInformationByHandle(itself, &looked[0]) == 0 ||
        GetFileInformationByHandle(through, &looked[1]) == 0 ||
        identity_of(itself, looked[0]) != identity_of(through, looked[1])) {
        CloseHandle(through);
        return nullptr;
    }
    return through;
}

}  // namespace

EntryKind entry_kind(const char* name, bool follow) {
    std::wstring wide = widened(name);
    if (wide.empty()) {
        return EntryKind::missing;
    }
    // A link (a symbolic link, a junction) is never followed unless asked: it could lead
    // out of the tree or round in a loop.
    HANDLE handle = open_entry(wide, follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return EntryKind::missing;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = GetFileInformationByHandle(handle, &information) != 0;
    DWORD type = GetFileType(handle);
    DWORD tag = reparse_tag(handle);
    CloseHandle(handle);
    if (!known) {
        return type == FILE_TYPE_CHAR ? EntryKind::character_device : EntryKind::missing;
    }
    if (!follow && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        is_link_tag(tag)) {
        return EntryKind::symbolic_link;
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory
                                                                          : EntryKind::regular;
}

FileFacts file_facts(FileHandle file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(to_handle(file)) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(to_handle(file), &information) == 0) {
        return {};  // a pipe or a console: no size, and no file to be the same as
    }
    return facts_of(to_handle(file), information);
}

std::optional<FileIdentity> file_identity(FileHandle file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(to_handle(file), &information) == 0) {
        return std::nullopt;
    }
    return identity_of(to_handle(file), information);
}

std::optional<FileIdentity> identity_of_name(const char* name) {
    std::wstring wide = widened(name);
    HANDLE handle = wide.empty()
                        ? INVALID_HANDLE_VALUE
                        : CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<FileIdentity> identity = file_identity(from_handle(handle));
    CloseHandle(handle);
    return identity;
}

FileHandle open_directory(const char* name) {
    std::wstring wide = widened(name);
    return wide.empty() ? NO_FILE : from_handle(open_directory_handle(wide));
}

OpenedEntry open_in_directory(FileHandle directory, const char* name, EntryKind hint) {
    // The entry itself, never what a reparse point leads to: its attributes, not the
    // listing's, tell what it is.
    HANDLE handle = open_relative(directory, name, GENERIC_READ, false);
    if (handle == nullptr) {
        // There, but refused (access denied, in use): told by a look at its attributes,
        // which an entry that cannot be read still lets be had.
        HANDLE looked = open_relative(directory, name, FILE_READ_ATTRIBUTES, false);
        BY_HANDLE_FILE_INFORMATION information{};
        if (looked == nullptr) {
            return {EntryKind::missing, NO_FILE, {}};
        }
        bool told = GetFileInformationByHandle(looked, &information) != 0;
        FileFacts facts = told ? facts_of(looked, information) : FileFacts{};
        CloseHandle(looked);
        if (!told) {
            return {EntryKind::missing, NO_FILE, {}};
        }
        if (hint == EntryKind::symbolic_link ||
            (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return {EntryKind::symbolic_link, NO_FILE, {}};
        }
        EntryKind kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? EntryKind::directory
                             : EntryKind::regular;
        return {kind, NO_FILE, facts, true};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle, &information) == 0) {
        CloseHandle(handle);
        return {EntryKind::character_device, NO_FILE, {}};
    }
    // Wine opens through a link it lists, and its handle tells no reparse point: a link
    // the listing told is taken for one, on the side of never following it.
    bool listed_as_link = hint == EntryKind::symbolic_link;
    if (listed_as_link || (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (listed_as_link || is_link_tag(reparse_tag(handle))) {
            CloseHandle(handle);
            return {EntryKind::symbolic_link, NO_FILE, {}};
        }
        // Opened as the reparse point, it would read as its reparse data.
        HANDLE through = open_through(directory, name, handle);
        CloseHandle(handle);
        if (through == nullptr || GetFileInformationByHandle(through, &information) == 0) {
            if (through != nullptr) {
                CloseHandle(through);
            }
            return {EntryKind::missing, NO_FILE, {}};
        }
        handle = through;
    }
    EntryKind kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                         ? EntryKind::directory
                         : EntryKind::regular;
    return {kind, from_handle(handle), facts_of(handle, information)};
}

std::optional<std::vector<DirectoryEntry>> directory_entries(FileHandle directory) {
    // Listed through its handle, as it is now wherever it was moved, never by its path.
    std::vector<LONGLONG> listed(64 * 1024 / sizeof(LONGLONG));  // aligned as the records
    std::vector<DirectoryEntry> entries;
    for (FILE_INFO_BY_HANDLE_CLASS asked = FileFullDirectoryRestartInfo;;
         asked = FileFullDirectoryInfo) {
        if (GetFileInformationByHandleEx(to_handle(directory), asked, listed.data(),
                                         static_cast<DWORD>(listed.size() * sizeof(LONGLONG))) ==
            0) {
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                return entries;
            }
            return std::nullopt;
        }
        const auto* record = reinterpret_cast<const unsigned char*>(listed.data());
        for (;;) {
            FILE_FULL_DIR_INFO found;
            std::memcpy(&found, record, sizeof found);
            std::wstring_view name(
                reinterpret_cast<const wchar_t*>(record + offsetof(FILE_FULL_DIR_INFO, FileName)),
                found.FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                // The listing tells each entry's kind as open_in_directory would, links
                // not followed, with no handle opened on each; a reparse point's tag is
                // where the size of its extended attributes would be.
                EntryKind kind = EntryKind::regular;
                if ((found.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    is_link_tag(found.EaSize)) {
                    kind = EntryKind::symbolic_link;
                } else if ((found.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    kind = EntryKind::directory;
                }
                entries.push_back({narrowed(name), kind});
            }
            if (found.NextEntryOffset == 0) {
                break;
            }
            record += found.NextEntryOffset;
        }
    }
}

std::optional<std::string> link_target(FileHandle directory, const char* name) {
    HANDLE handle = open_relative(directory, name, FILE_READ_ATTRIBUTES, false);
    if (handle == nullptr) {
        return std::nullopt;
    }
    // The reparse data as stored: two links lead to the same place when it is the same.
    std::string data(16 * 1024, '\0');
    DWORD got = 0;
    bool read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                static_cast<DWORD>(data.size()), &got, nullptr) != 0;
    CloseHandle(handle);
    if (!read) {
        return std::nullopt;
    }
    data.resize(got);
    return data;
}

FileHandle open_parent_directory(FileHandle directory, const FileIdentity& expected) {
    // The system opens no ".." relative to a handle: the parent is found by the path the
    // directory has now, and kept only if it is the one that was left.
    std::wstring path = final_path(to_handle(directory));
    std::size_t last = path.find_last_of(L'\\');
    if (last == std::wstring::npos || last + 1 == path.size()) {
        return NO_FILE;
    }
    path.resize(last);
    FileHandle parent = from_handle(open_directory_handle(path));
    if (parent != NO_FILE && file_identity(parent) != expected) {
        CloseHandle(to_handle(parent));  // moved since it was left
        return NO_FILE;
    }
    return parent;
}

// Windows has no small limit on a process's handles.
std::size_t open_files_left() { return SIZE_MAX; }

void close_file(FileHandle file) {
    if (file != NO_FILE) {
        forget_positional_handle(to_handle(file));
        CloseHandle(to_handle(file));
    }
}

FileHandle standard_output_file() { return from_handle(GetStdHandle(STD_OUTPUT_HANDLE)); }
FileHandle standard_error_file() { return from_handle(GetStdHandle(STD_ERROR_HANDLE)); }
FileHandle standard_input_file() { return from_handle(GetStdHandle(STD_INPUT_HANDLE)); }

bool system_matches_pattern(const char* pattern, const char* name) {
    return matches_shell_pattern(pattern, name);
}

namespace {

// Whether `text` holds a lone surrogate of a name, as narrowed keeps it, at `at`.
bool is_lone_surrogate_at(const char* text, std::size_t size, std::size_t at) {
    return at + 2 < size && static_cast<unsigned char>(text[at]) == 0xED &&
           static_cast<unsigned char>(text[at + 1]) >= 0xA0 &&
           (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80;
}

// `text` with each lone surrogate of a name as U+FFFD, as the system's own conversion
// shows it, so that what is written is UTF-8; empty if it holds none.
std::string with_surrogates_replaced(const char* text, std::size_t size) {
    const void* first = std::memchr(text, 0xED, size);
    std::string replaced;
    for (auto at = first == nullptr
                       ? size
                       : static_cast<std::size_t>(static_cast<const char*>(first) - text);
         at < size; ++at) {
        if (is_lone_surrogate_at(text, size, at)) {
            if (replaced.empty()) {
                replaced.assign(text, size);
            }
            replaced.replace(at, 3, "\xEF\xBF\xBD");  // as long as what it replaces
            at += 2;
        }
    }
    return replaced;
}

}  // namespace

bool write_bytes(FileHandle file, const unsigned char* bytes, std::size_t size) {
    return file != NO_FILE &&
           write_all(to_handle(file), reinterpret_cast<const char*>(bytes), size);
}

bool write_text(FileHandle file, const char* text, std::size_t size, WriteMode mode) {
    if (file == NO_FILE || file == 0) {
        return false;  // started without this stream
    }
    std::string replaced = with_surrogates_replaced(text, size);
    if (!replaced.empty()) {
        text = replaced.data();
    }
    HANDLE handle = to_handle(file);
    if (mode.lf_only && !is_console(handle)) {
        return write_all(handle, text, size);
    }
    return is_console(handle) ? write_console(handle, text, size)
                              : write_translated(handle, text, size);
}

void catch_interruptions() {
    // A real handle, which the handler's thread can name the main thread by.
    (void)DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                          &main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    main_thread_id = GetCurrentThreadId();
    (void)SetConsoleCtrlHandler(note_interruption, TRUE);
}

bool interrupted() {
    if (InterlockedCompareExchange(&interruption_requested, 0, 0) == 0) {
        return false;
    }
    // A worker's look is not the main thread's: until the main thread has seen the
    // request, the handler goes on cancelling the read or write it may be blocked in.
    if (GetCurrentThreadId() == main_thread_id) {
        InterlockedExchange(&interruption_seen, 1);
    }
    return true;
}

// Windows has no job control that stops a console program unseen.
unsigned times_continued() { return 0; }

// The console's control handler runs on a thread of its own: no thread is interrupted.
void hold_interruptions() {}
void release_interruptions() {}

int end_as_interrupted() {
    restore_terminals();
    // How a console program that Ctrl-C ended reports it.
    constexpr UINT ENDED_BY_CONTROL_C = 0xC000013AU;
    ExitProcess(ENDED_BY_CONTROL_C);
}

std::string make_private_directory() {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = std::wstring(base) + L"vextal-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64() + attempt);
        // A directory made anew, in the user's own folder, which other users cannot enter.
        if (CreateDirectoryW(name.c_str(), nullptr) != 0) {
            return narrowed(name);
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return {};
        }
    }
    return {};
}

bool remove_file(const char* name) { return DeleteFileW(widened(name).c_str()) != 0; }

FileHandle create_beside(const char* name, std::string& made) {
    std::string path = name;
    std::size_t slash = path.find_last_of("/\\:");
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    static std::atomic<unsigned> made_before{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long tag = (static_cast<unsigned long long>(GetCurrentProcessId()) << 16) ^
                                 made_before.fetch_add(1) ^ GetTickCount64() * 2654435761ULL;
        made = folder;
        made += '.';
        made += last;
        made += '.';
        made += std::to_string(tag % 1000000007ULL);
        made += ".partial";
        HANDLE handle =
            CreateFileW(widened(made.c_str()).c_str(), GENERIC_WRITE | GENERIC_READ,
                        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return from_handle(handle);
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    made.clear();
    return NO_FILE;
}

bool replace_file(const char* from, const char* to) {
    return MoveFileExW(widened(from).c_str(), widened(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_directory_and_files(const char* name) {
    std::wstring directory = widened(name);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring_view entry(found.cFileName);
            if (entry != L"." && entry != L"..") {
                (void)DeleteFileW((directory + L"\\" + found.cFileName).c_str());
            }
        } while (FindNextFileW(search, &found) != 0);
        FindClose(search);
    }
    return RemoveDirectoryW(directory.c_str()) != 0;
}

void enter_utf8_names() {}  // names come as UTF-16, whatever the locale

void leave_utf8_names() {}

void settle_time_zone() { _tzset(); }

void* load_library(const char* name) {
    return reinterpret_cast<void*>(
        LoadLibraryExW(widened(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string utf8_of_wide(const wchar_t* text) { return narrowed(text); }
