// The game's procedures arrive with the game itself; until then the program starts and ends.
void InitGameArrays() {}
void GameMain() {}
