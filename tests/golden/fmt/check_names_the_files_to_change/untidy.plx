flow total given items:
    total=0
    for each item in items:   -- every one
        total=total+item
    return total
