#include "daemons/scrivd/UuidText.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/SharedCacheText.h"
#include "platform/kernelext/KernelExtensions.h"
#include "platform/traceruntime/MachImages.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {

namespace rt = platform::traceruntime;

namespace {

// Image files bigger than this are not mapped: a client names the file.
constexpr std::size_t kImageSizeLimit = 512u << 20;

struct OpenFile {
    int directory = -1, file = -1;
    std::string finalName, temporary;
};

std::string bootUuidText() { return rt::bootUuidString(); }

int setBootAttribute(int fd) {
    const std::string boot = bootUuidText();
    return rt::setAttribute(fd, kBootAttribute, boot.c_str(), boot.size() + 1);
}

int fail(OpenFile& f, const char* what) {
    const int error = errno ? errno : EIO;
    logFault(what, error);
    if (f.file >= 0) {
        (void)rt::unlinkAt(f.directory, f.temporary.c_str());
        closeOrDie(f.file);
    }
    if (f.directory >= 0) closeOrDie(f.directory);
    f = OpenFile{};
    return error;
}

int openFile(const char* root, const UuidBytes& uuid, int kind, OpenFile& f) {
    char directoryPath[1024], filePath[1024];
    uuidTextPath(root, uuid, kind + 16, directoryPath);
    uuidTextPath(root, uuid, kind, filePath);
    if (rt::makeDirectories(AT_FDCWD, directoryPath, 0755) != 0 && errno != EEXIST) return fail(f, "uuidtext directory");
    f.directory = rt::openAt(AT_FDCWD, directoryPath, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_NOFOLLOW);
    if (f.directory < 0) return fail(f, "uuidtext directory open");
    if (contentProtected() && !common::fs::setProtectionClass(common::BorrowedFd(f.directory), common::fs::ProtectionClass::None)) {
        errno = EIO;
        return fail(f, "uuidtext directory protection");
    }
    f.finalName = std::strrchr(filePath, '/') + 1;
    std::string temporary = std::string(directoryPath) + "/" + f.finalName + ".XXXXXXXX";
    f.file = rt::makeTemporaryAt(temporary);
    if (f.file < 0) return fail(f, "uuidtext temporary file");
    f.temporary = temporary.substr(temporary.rfind('/') + 1);
    if (contentProtected() && !common::fs::setProtectionClass(common::BorrowedFd(f.file), common::fs::ProtectionClass::None)) {
        errno = EIO;
        return fail(f, "uuidtext file protection");
    }
    if (kind == 2 && setBootAttribute(f.file) != 0) return fail(f, "uuidtext boot attribute");
    if (rt::changeMode(f.file, 0644) != 0) return fail(f, "uuidtext file mode");
    return 0;
}

int finishFile(OpenFile& f, int error) {
    if (error == 0) {
        if (rt::syncFile(f.file) != 0) logFault("uuidtext flush", errno);
        if (rt::renameAt(f.directory, f.temporary.c_str(), f.finalName.c_str()) != 0) {
            error = errno;
            logFault("uuidtext rename", error);
        }
    }
    if (f.file >= 0) {
        if (error != 0 && rt::unlinkAt(f.directory, f.temporary.c_str()) != 0) logFault("uuidtext temporary file", errno);
        closeOrDie(f.file);
    }
    closeOrDie(f.directory);
    return error;
}

std::string kindOnePath(const UuidBytes& uuid) {
    char path[1024];
    uuidTextPath(nullptr, uuid, 1, path);
    return path;
}

// Writes the file of the image's slice the request names; nothing when no slice fits.
void fromImage(const UuidTextRequest& r) {
    if (r.path.empty() || r.path[0] != '/') return;
    const std::string host = common::fs::hostPath(r.path).string();
    rt::FileMapping image = rt::FileMapping::mapAt(AT_FDCWD, host.c_str());
    if (!image || image.size() > kImageSizeLimit) return;
    rt::forEachMachSlice({image.data(), image.size()}, [&](std::span<const std::uint8_t> slice) {
        const auto info = rt::imageInformation(slice);
        if (!info) return true;
        if (info->flags != 0 && !r.sections) return false;
        if (!r.container && info->uuid != r.uuid) return true;
        std::uint32_t header[4] = {kUuidTextMagic, kUuidTextMajor, kUuidTextMinor, 0};
        std::uint32_t ranges[6] = {};
        std::vector<iovec> bytes;
        for (std::size_t i = 0; i < 3; ++i) {
            const rt::StringSection& s = info->sections[i];
            if (s.size == 0) continue;
            const std::uint8_t* data = slice.data() + s.offset;
            if (r.sections) {
                if ((*r.sections)[i].size() != s.size) return false;
                data = (*r.sections)[i].data();
            }
            ranges[2 * header[3]] = s.offset;
            ranges[2 * header[3] + 1] = s.size;
            ++header[3];
            bytes.push_back({const_cast<std::uint8_t*>(data), s.size});
        }
        std::vector<iovec> pieces{{header, sizeof header}, {ranges, 8 * std::size_t(header[3])}};
        pieces.insert(pieces.end(), bytes.begin(), bytes.end());
        pieces.push_back({const_cast<char*>(r.path.c_str()), r.path.size() + 1});
        (void)uuidTextWrite(nullptr, r.container ? r.uuid : info->uuid, 1, pieces);
        return false;
    });
}

// A kernel or kernel extension: a file of no ranges holding only its executable's path.
void kernelFile(const UuidTextRequest& r) {
    namespace ke = platform::kernelext;
    if (!sharedCacheTextExists(kernelCacheUuid(r.uuid))) (void)kernelCacheTextWrite(r.uuid);
    const std::string text = common::Uuid(r.uuid).string();
    const auto answer = ke::loadedInfoByUuid({text}, {ke::kExecutablePathKey, ke::kLogStringsKey, ke::kTextUuidKey});
    if (!answer) return;
    const auto entry = answer->find(text);
    if (entry == answer->end()) return;
    std::string path;
    if (const common::Value* executable = entry->second.find(ke::kExecutablePathKey)) {
        if (!executable->isString()) return;
        path = executable->string()->substr(0, 1024);
    } else {
        std::string version = rt::kernelVersion();
        for (char& c : version) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        path = version.find("development") != std::string::npos ? "/kernel.development" : "/kernel";
    }
    const std::uint32_t header[4] = {kUuidTextMagic, kUuidTextMajor, kUuidTextMinor, 0};
    const iovec pieces[2] = {{const_cast<std::uint32_t*>(header), sizeof header}, {path.data(), path.size() + 1}};
    (void)uuidTextWrite(nullptr, r.uuid, 2, pieces);
}

void worker(const UuidTextRequest& r) {
    if (!r.kernel && rt::touchAt(AT_FDCWD, kindOnePath(r.uuid).c_str()) == 0) return;
    if (r.sections || !r.path.empty()) return fromImage(r);
    if (r.kernel) kernelFile(r);
}

}  // namespace

platform::Queue& harvestQueue() {
    static platform::Queue* const queue =
        new platform::Queue(platform::Queue::serial("com.tamsor.uuid.harvest", platform::QualityOfService::Utility));
    return *queue;
}

void uuidTextStart() {
    (void)harvestQueue();
    harvestQueue().async([] {
        namespace ke = platform::kernelext;
        const auto all = ke::loadedInfo({ke::kTextUuidKey});
        if (!all) return;
        for (const auto& [identifier, info] : *all) {
            const common::Bytes* uuid = info.dataAt(ke::kTextUuidKey);
            if (!uuid || uuid->size() < 16) continue;
            UuidTextRequest request;
            std::memcpy(request.uuid.data(), uuid->data(), 16);
            request.bootMark = true;
            uuidTextHarvest(std::move(request));
        }
    });
}

int uuidTextWrite(const char* root, const UuidBytes& uuid, int kind, std::span<const iovec> pieces) {
    OpenFile f;
    if (const int error = openFile(root, uuid, kind, f); error != 0) return error;
    const int error = rt::writevAll(f.file, pieces) < 0 ? (logFault("uuidtext write", errno), errno) : 0;
    return finishFile(f, error);
}

void uuidTextHarvest(UuidTextRequest request) {
    if (request.path.size() > 1023) request.path.resize(1023);
    const std::string path = kindOnePath(request.uuid);
    if (request.bootMark) {
        const std::string boot = bootUuidText();
        if (rt::setAttributeAt(path.c_str(), kBootAttribute, boot.c_str(), boot.size() + 1) == 0) return;
    } else if (rt::touchAt(AT_FDCWD, path.c_str()) == 0 && request.kernel &&
               sharedCacheTextExists(kernelCacheUuid(request.uuid))) {
        return;
    }
    harvestQueue().async([request = std::move(request)] { worker(request); });
}

}  // namespace scrivd
