"""mirta-gateway: HTTP/1.1 JSON and GeoJSON in front of the mirta-search gRPC service."""
