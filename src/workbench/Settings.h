// What the workbench keeps between runs, in the application's settings (QSettings): whether it
// was open, the scene, the speed, the debug drawing switches, whether solids are shaded, the
// scene files opened or saved last, the camera while the workbench is open, what Record writes,
// the compare page's setup and the folder of its last export. Every change is written at once,
// so a run that ends abruptly keeps it.
#pragma once

#include "workbench/DebugDraw.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstddef>

class TCamera;

class TWorkbenchSettings {
public:
  static constexpr std::size_t kSwitchCount = 4;
  // How many recent scene files are kept.
  static constexpr int kRecentFileCount = 8;

  // Reads what earlier runs kept, after forgetting all of it when Reset. What is missing, or not
  // a number where a number belongs, keeps its default.
  void Load(bool Reset);
  bool Open() const { return WasOpen; }
  const QString& Scene() const { return SceneText; }
  int Speed() const { return SpeedPercent; }
  bool Switch(std::size_t Index) const { return Index < kSwitchCount && Switches[Index]; }
  // The switches in order: bounding boxes, sleeping bodies in their own colour, contact points,
  // joints; and the shading.
  TDebugDrawSwitches DebugSwitches() const {
    return {Switches[0], Switches[1], Switches[2], ShadedOn, Switches[3]};
  }
  // Solids lit by their faces' normals (ShadedDrawing.h); on unless switched off.
  bool Shaded() const { return ShadedOn; }
  // The scene files opened or saved last, the latest first.
  const QStringList& RecentFiles() const { return Recent; }

  void SetOpen(bool On);
  void SetScene(const QString& Text);
  void SetSpeed(int Percent);
  void SetSwitch(std::size_t Index, bool On); // nothing for an index past the switches
  void SetShaded(bool On);
  // Puts Path first among the recent files (once), keeping the latest kRecentFileCount.
  void AddRecentFile(const QString& Path);
  void RemoveRecentFile(const QString& Path);

  // Puts Camera where it was kept; a camera kept incompletely or with a number that is not
  // finite leaves it as it is (false).
  static bool RestoreCamera(TCamera& Camera);
  static void SaveCamera(const TCamera& Camera);

  // Read and written at once, as the camera is. Whether Record writes a video (else PNG
  // frames); a video unless chosen otherwise.
  static bool RecordVideo();
  static void SetRecordVideo(bool On);
  // The compare page's setup as its fields hold it: the scene, the tolerance, how many variants,
  // and each variant's step and changes (TCompareFields). Empty text where nothing was kept.
  struct TCompareFields {
    QString Scene, Tolerance;
    int Count = 0;
    QStringList Steps, Changes;
  };
  static TCompareFields CompareFields();
  static void SetCompareFields(const TCompareFields& Fields);
  // The folder of the latest export of the divergence; empty when there was none.
  static QString ExportFolder();
  static void SetExportFolder(const QString& Folder);

private:
  bool WasOpen = false;
  QString SceneText = QStringLiteral("demo");
  int SpeedPercent = 100;
  std::array<bool, kSwitchCount> Switches{};
  bool ShadedOn = true;
  QStringList Recent;
};
