// Stands in for the game's procedures while the graphics and input commands are not built.
void InitGameArrays() {}
void GameMain() {}
