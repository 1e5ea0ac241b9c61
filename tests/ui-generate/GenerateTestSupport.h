#pragma once
// What the settings dialog and Generate command tests share beyond the test support:
// pictures loaded as the main window keeps them, and the thumbnail a run should write.

#include "FakeDialogs.h"
#include "GeneratePage.h"
#include "JPEGImage.h"
#include "UiSupport.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace uitest {

// The boxes of the settings and Generate suites say Yes to questions and show the
// settings dialog for real (confirmed with OK unless a test acts in it).
inline constexpr FakeDialogs::Defaults GenerateAnswers{.Yes = true, .ShowDialogs = true};

// Pictures loaded from files, as the main window keeps them.
struct LoadedPictures {
    std::vector<std::unique_ptr<qv::TJPEGPic>> Pictures;
    std::vector<qv::PageEntry> Entries;

    void Add(const QString& folder, const QString& name, const std::string& caption);
};

// The thumbnail a run writes for `picture` at `quality`, made on the side.
Bytes ExpectedThumbnail(const QString& picturePath, int quality);

}  // namespace uitest
