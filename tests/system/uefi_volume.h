// FAT disk images for the UEFI firmware, made with mkfs.vfat and mtools.
#pragma once

#include <string>
#include <vector>

namespace systest {

// A temporary disk image; removed when it goes out of scope.
struct FatVolume {
    std::string path;
    std::string error;   // empty: made
    FatVolume() = default;
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;
    ~FatVolume();
};

// A file on the volume, by its mtools name ("::/EFI/BOOT/BOOTARM.EFI"):
// a copy of the host file `source`, or, with no source, the bytes of `text`.
struct VolumeFile {
    std::string target = {};
    std::string source = {};
    std::string text = {};
};

// Makes the volume with the directories `dirs` (parents first) and `files`;
// on failure, `error` says which step failed and what it printed.
void make_fat_volume(FatVolume& volume, const std::vector<std::string>& dirs,
                     const std::vector<VolumeFile>& files);

// Attaches the volume to QEMU as a virtio disk, its writes not kept.
void add_volume_drive(std::vector<std::string>& args, const std::string& path);

}  // namespace systest
