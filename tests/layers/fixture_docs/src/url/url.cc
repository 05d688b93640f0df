// mapped
