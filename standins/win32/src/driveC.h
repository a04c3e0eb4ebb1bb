/*
 * Drive C of the simulated machine, whichever way the machine keeps it: the
 * drive_c folder of its directory, or a map in memory for a machine without
 * one. The stand-in's file calls reach files only through these, so both
 * machines answer them alike. None is counted or failed by injection; callers
 * hold machineMutex().
 */
#ifndef WIN32STANDIN_DRIVEC_H
#define WIN32STANDIN_DRIVEC_H

#include "machine.h"

#include <string>
#include <vector>

namespace standin::detail {

/* The parts of a Windows path below C:\, with "." dropped and ".." applied;
 * false when the path is not on drive C. */
bool driveParts(const std::string &windowsPath, std::vector<std::string> *parts);

bool onDriveC(const std::string &windowsPath);

enum class DriveEntry { missing, file, folder };

/* What stands at the path; *readOnly (when given) says whether a file there
 * has the read-only attribute. */
DriveEntry driveEntry(const std::string &windowsPath, bool *readOnly = nullptr);

bool readDriveFile(const std::string &windowsPath, std::string *bytes);

/* Replaces or makes the file; its folder must exist. */
bool writeDriveFile(const std::string &windowsPath, const std::string &bytes);

bool deleteDriveFile(const std::string &windowsPath);

/* Makes one folder whose parent exists. */
bool makeDriveFolder(const std::string &windowsPath);

/* Makes the folder and every missing folder above it. */
void makeDriveFolders(const std::string &windowsPath);

/* The same below a drive held in memory, by a '/'-separated path below it. */
void addMemoryFolders(MemoryDrive *drive, const std::string &relativePath);

/* Every file and folder under a drive_c directory, as a drive in memory. */
MemoryDrive readDiskDrive(const std::string &driveDir);

/* Makes a drive_c directory hold exactly what drive holds. */
bool writeDiskDrive(const std::string &driveDir, const MemoryDrive &drive);

}  // namespace standin::detail

#endif
