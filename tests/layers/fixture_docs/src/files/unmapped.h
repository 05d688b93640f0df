// unmapped
