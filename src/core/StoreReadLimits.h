#pragma once

#include <QtGlobal>

namespace wendril::storeReadLimits {

constexpr qint64 MiB = 1024 * 1024;

// The most a store file is read up to. Each is far past what the store itself ever writes, so a
// file over it is not one of ours (a link to a device, something copied over it) and is kept
// aside unread; the store then starts from its defaults.
//
//   store                    writes at most                                  read up to
//   settings (INI)           a few KiB; values of at most 8 MiB each, and    64 MiB
//                            usage statistics an older version let grow
//                            (capped before the read)
//   copy history             1,000 entries of at most 1 MiB of text each     2 GiB
//   Lab index                50 entries with their window text               256 MiB
//   Lab timings              50 entries of two numbers                       16 MiB
//   voice prints             a few hundred voices of one embedding each      64 MiB
//   debug log                250 entries                                     64 MiB
inline constexpr qint64 settings = 64 * MiB;
inline constexpr qint64 copyHistory = 2048 * MiB;
inline constexpr qint64 labIndex = 256 * MiB;
inline constexpr qint64 labTimings = 16 * MiB;
inline constexpr qint64 voicePrints = 64 * MiB;
inline constexpr qint64 debugLog = 64 * MiB;

}  // namespace wendril::storeReadLimits
