/*
 * Moves the workbench's state between memory and QSettings under fixed text keys. Load fills the
 * members, and the setters for them change the member and store the same value through Save, so
 * the two stay in step. The camera, the video choice, the compare page and the export folder have
 * no member here: their static methods go to the store on every call. A QSettings made without
 * arguments finds its store by the application's organisation and name, so those must be set
 * before these methods run.
 */
#include "workbench/Settings.h"

#include "render/CameraUnit.h"

#include <QtCore/QSettings>
#include <QtCore/QVariant>

#include <algorithm>
#include <cmath>

namespace {

// Indexed by switch number, so a reordering here would hand a kept value to another switch. Index
// 3, the joints, comes after the shading in DebugSwitches.
const char* const kSwitchKeys[TWorkbenchSettings::kSwitchCount] = {
    "Workbench/BoundingBoxes", "Workbench/SleepingColour", "Workbench/ContactPoints",
    "Workbench/Joints"};
// The camera's position and direction, kept with the workbench's state.
constexpr std::array<const char*, 5> kCameraKeys = {"Camera/X", "Camera/Y", "Camera/Z",
                                                    "Camera/Pitch", "Camera/Yaw"};

void Save(const QString& Key, const QVariant& Value) {
  QSettings settings;
  settings.setValue(Key, Value);
}

} // namespace

void TWorkbenchSettings::Load(bool Reset) {
  QSettings settings;
  if (Reset) {
    // Drops the camera, the compare page and the application's other keys too, not only the
    // workbench's. It comes before the reads so that they find their defaults.
    settings.clear();
  }
  WasOpen = settings.value(QStringLiteral("Workbench/Open"), false).toBool();
  SceneText = settings.value(QStringLiteral("Workbench/Scene"), QStringLiteral("demo")).toString();
  bool ok = false;
  const int speed = settings.value(QStringLiteral("Workbench/Speed"), 100).toInt(&ok);
  // A missing key yields 100 with ok true; a kept text such as "fast" yields 0 with ok false, and
  // 100 replaces that.
  SpeedPercent = ok ? speed : 100;
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    Switches[i] = settings.value(QString::fromLatin1(kSwitchKeys[i]), false).toBool();
  }
  ShadedOn = settings.value(QStringLiteral("Workbench/Shaded"), true).toBool();
  Recent.clear();
  for (const QString& path :
       settings.value(QStringLiteral("Workbench/RecentFiles")).toStringList()) {
    // Holds the list to distinct, non-empty paths and at most eight, whatever was stored. Of
    // duplicates the first, and so the latest, stays.
    if (!path.isEmpty() && !Recent.contains(path) && Recent.size() < kRecentFileCount) {
      Recent.append(path);
    }
  }
}

void TWorkbenchSettings::SetOpen(bool On) {
  WasOpen = On;
  Save(QStringLiteral("Workbench/Open"), On);
}

void TWorkbenchSettings::SetScene(const QString& Text) {
  SceneText = Text;
  Save(QStringLiteral("Workbench/Scene"), Text);
}

void TWorkbenchSettings::SetSpeed(int Percent) {
  SpeedPercent = Percent;
  Save(QStringLiteral("Workbench/Speed"), Percent);
}

void TWorkbenchSettings::SetSwitch(std::size_t Index, bool On) {
  // Checked before the index reaches either the switches or their keys.
  if (Index >= kSwitchCount) {
    return;
  }
  Switches[Index] = On;
  Save(QString::fromLatin1(kSwitchKeys[Index]), On);
}

void TWorkbenchSettings::SetShaded(bool On) {
  ShadedOn = On;
  Save(QStringLiteral("Workbench/Shaded"), On);
}

void TWorkbenchSettings::AddRecentFile(const QString& Path) {
  // Taking the path out first moves a reopened file to the front instead of listing it twice. With
  // eight kept, a new path makes nine and the last one drops off.
  Recent.removeAll(Path);
  Recent.prepend(Path);
  while (Recent.size() > kRecentFileCount) {
    Recent.removeLast();
  }
  Save(QStringLiteral("Workbench/RecentFiles"), Recent);
}

void TWorkbenchSettings::RemoveRecentFile(const QString& Path) {
  if (Recent.removeAll(Path) > 0) {
    Save(QStringLiteral("Workbench/RecentFiles"), Recent);
  }
}

bool TWorkbenchSettings::RestoreCamera(TCamera& Camera) {
  const QSettings settings;
  std::array<double, kCameraKeys.size()> values{};
  for (std::size_t i = 0; i < kCameraKeys.size(); ++i) {
    const QVariant value = settings.value(QString::fromLatin1(kCameraKeys[i]));
    bool ok = false;
    values[i] = value.toDouble(&ok);
    // All five numbers are checked before Camera is touched, so a failure at the last key leaves
    // no half-moved camera. The finite test is needed besides ok, because a text like "nan"
    // converts successfully.
    if (!value.isValid() || !ok || !std::isfinite(values[i])) {
      return false;
    }
  }
  Camera.Position = Vector3(values[0], values[1], values[2]);
  // A kept pitch of 120 becomes 90; the yaw is taken without a limit.
  Camera.Pitch = static_cast<float>(std::clamp(values[3], -90.0, 90.0));
  Camera.Yaw = static_cast<float>(values[4]);
  return true;
}

void TWorkbenchSettings::SaveCamera(const TCamera& Camera) {
  // The order must match kCameraKeys, since values and keys are paired by index alone.
  const std::array<double, kCameraKeys.size()> values = {
      Camera.Position.x, Camera.Position.y, Camera.Position.z, Camera.Pitch, Camera.Yaw};
  QSettings settings;
  for (std::size_t i = 0; i < kCameraKeys.size(); ++i) {
    settings.setValue(QString::fromLatin1(kCameraKeys[i]), values[i]);
  }
}

bool TWorkbenchSettings::RecordVideo() {
  return QSettings().value(QStringLiteral("Workbench/RecordVideo"), true).toBool();
}

void TWorkbenchSettings::SetRecordVideo(bool On) {
  Save(QStringLiteral("Workbench/RecordVideo"), On);
}

TWorkbenchSettings::TCompareFields TWorkbenchSettings::CompareFields() {
  const QSettings settings;
  TCompareFields fields;
  fields.Scene = settings.value(QStringLiteral("Compare/Scene")).toString();
  fields.Tolerance = settings.value(QStringLiteral("Compare/Tolerance")).toString();
  // Text that is not a number gives 0, as a missing key does.
  fields.Count = settings.value(QStringLiteral("Compare/Variants"), 0).toInt();
  fields.Steps = settings.value(QStringLiteral("Compare/Steps")).toStringList();
  fields.Changes = settings.value(QStringLiteral("Compare/Changes")).toStringList();
  return fields;
}

void TWorkbenchSettings::SetCompareFields(const TCompareFields& Fields) {
  QSettings settings;
  settings.setValue(QStringLiteral("Compare/Scene"), Fields.Scene);
  settings.setValue(QStringLiteral("Compare/Tolerance"), Fields.Tolerance);
  settings.setValue(QStringLiteral("Compare/Variants"), Fields.Count);
  settings.setValue(QStringLiteral("Compare/Steps"), Fields.Steps);
  settings.setValue(QStringLiteral("Compare/Changes"), Fields.Changes);
}

QString TWorkbenchSettings::ExportFolder() {
  return QSettings().value(QStringLiteral("Compare/ExportFolder")).toString();
}

void TWorkbenchSettings::SetExportFolder(const QString& Folder) {
  Save(QStringLiteral("Compare/ExportFolder"), Folder);
}
