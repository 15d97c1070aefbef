#pragma once

// Hands the workspace window the Recorder page's inspector and the three sheets (playback options,
// conversion, step editor) through its factories.

namespace Keyloom {

class WorkspaceView;

void installRecorderViews(WorkspaceView& window);

} // namespace Keyloom
