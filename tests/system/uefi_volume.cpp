/*
 * Builds a FAT image by running mkfs.vfat, mmd and mcopy in turn, then hands its path to QEMU. The
 * steps share one FatVolume: its path names the image for each tool, and the first failing step
 * fills its error and ends the work.
 */
#include "uefi_volume.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "process.h"
#include "report.h"

namespace systest {

FatVolume::~FatVolume()
{
    // The path stays empty until a temporary name exists, so a volume that was never begun removes
    // nothing.
    if (!path.empty())
        std::remove(path.c_str());
}

namespace {

// Runs one step of making the volume; false, with `error` set, when it fails.
bool run_step(FatVolume& volume, const std::vector<std::string>& step)
{
    const RunResult r = run_process(step, {}, 30000);
    if (r.exited && r.exit_code == 0)
        return true;
    volume.error = step[0] + " failed: " + r.output;
    return false;
}

bool copy_file(FatVolume& volume, const VolumeFile& file)
{
    if (!file.source.empty())
        return run_step(volume, {"mcopy", "-i", volume.path, file.source, file.target});
    // Text goes through a temporary host file beside the image, because mcopy is given a file to
    // copy.
    const std::string text_path = volume.path + ".file";
    FILE* f = std::fopen(text_path.c_str(), "w");
    if (f == nullptr) {
        volume.error = "cannot write " + text_path;
        return false;
    }
    std::fputs(file.text.c_str(), f);
    std::fclose(f);
    // The result is kept so that the temporary file is removed after a failed copy too.
    const bool copied = run_step(volume, {"mcopy", "-i", volume.path, text_path, file.target});
    std::remove(text_path.c_str());
    return copied;
}

}  // namespace

void make_fat_volume(FatVolume& volume, const std::vector<std::string>& dirs,
                     const std::vector<VolumeFile>& files)
{
    char name[] = "/tmp/uefi-volume-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        volume.error = "mkstemp failed";
        return;
    }
    close(fd);
    std::remove(name);
    // Set before the first tool runs, so the destructor also removes a half-made image.
    volume.path = name;
    const std::string mkfs =
        file_exists("/usr/sbin/mkfs.vfat") ? "/usr/sbin/mkfs.vfat" : "mkfs.vfat";
    // With -C the size counts 1024-byte blocks: 8192 of them make 8 MiB.
    if (!run_step(volume, {mkfs, "-C", volume.path, "8192"}))
        return;
    if (!dirs.empty()) {
        std::vector<std::string> mmd = {"mmd", "-i", volume.path};
        mmd.insert(mmd.end(), dirs.begin(), dirs.end());
        if (!run_step(volume, mmd))
            return;
    }
    for (const VolumeFile& file : files)
        if (!copy_file(volume, file))
            return;
}

void add_volume_drive(std::vector<std::string>& args, const std::string& path)
{
    args.insert(args.end(), {"-drive", "if=none,format=raw,snapshot=on,id=volume,file=" + path,
                             "-device", "virtio-blk-device,drive=volume"});
}

}  // namespace systest
