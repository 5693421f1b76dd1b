// The preview panel's PDF and media tool commands, forwarded to the frame
// of their kind.
#pragma once

class TfrPreview;

void ConnectKindTools(TfrPreview* APanel);
